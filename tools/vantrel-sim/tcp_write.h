#pragma once

#include <QByteArray>
#include <QTcpSocket>

namespace vantrel::sim {

// Writes `bytes` to a connected socket in order with everything written before. While the
// socket's own buffer is empty the bytes go straight to the system: a buffered write turns the
// socket's write notifier on and off, which wakes the event loop twice for every packet.
void writeTcp(QTcpSocket &socket, const QByteArray &bytes);

} // namespace vantrel::sim
