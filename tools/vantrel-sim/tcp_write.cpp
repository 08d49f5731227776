#include "tools/vantrel-sim/tcp_write.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#endif

namespace vantrel::sim {

void writeTcp(QTcpSocket &socket, const QByteArray &bytes)
{
    qsizetype sent = 0;
#if defined(Q_OS_LINUX)
    if (socket.bytesToWrite() == 0 && socket.socketDescriptor() >= 0) {
        const ssize_t n = ::send(static_cast<int>(socket.socketDescriptor()), bytes.constData(),
                                 static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = n > 0 ? static_cast<qsizetype>(n) : 0;
    }
#endif
    // The rest, and every failure, take the socket's own path, which reports errors as usual.
    if (sent == bytes.size())
        return;
    socket.write(sent == 0 ? bytes : bytes.sliced(sent));
    socket.flush();
}

} // namespace vantrel::sim
