/*
 * Checks the loopback guard at three levels: the address rule by itself, the wrapped calls made
 * from the test's own process, and a separate program started with the guard preloaded. The last
 * two point ROLLMERE_LOOPBACK_GUARD_LOG at a temporary file and read it back, so that a refusal is
 * proved both by the error the caller gets and by the line written. The in-process test changes
 * that variable for the whole process and has to put it back, while the started program gets its
 * own environment.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "loopback_guard/loopback_guard.h"

namespace {

// Builds a socket address from text, trying IPv4 first and IPv6 if that fails, and sets *length to
// the size of the family it chose. The storage starts zeroed, so fields not set here are zero.
sockaddr_storage address(const char *text, unsigned short port, socklen_t *length)
{
    sockaddr_storage storage{};
    auto *in = reinterpret_cast<sockaddr_in *>(&storage);
    if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        *length = sizeof(sockaddr_in);
        return storage;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    // This does not stop the helper: a text that is neither kind of address marks the test failed,
    // and a zero IPv6 address is returned.
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    *length = sizeof(sockaddr_in6);
    return storage;
}

TEST(LoopbackGuard, OnlyLoopbackAndNonIpDestinationsStayOnThisMachine)
{
    const struct
    {
        const char *address;
        bool stays;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"::1", true},
        {"::ffff:127.0.0.2", true},
        {"192.168.0.5", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"128.0.0.1", false},
        {"::ffff:192.168.0.5", false},
        {"2001:db8::1", false},
        {"::", false},
    };
    for (const auto &c : cases) {
        socklen_t length = 0;
        const sockaddr_storage storage = address(c.address, 4370, &length);
        EXPECT_EQ(loopback_guard::staysOnThisMachine(reinterpret_cast<const sockaddr *>(&storage), length),
                  c.stays)
            << c.address;
    }
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_TRUE(loopback_guard::staysOnThisMachine(reinterpret_cast<const sockaddr *>(&local), sizeof local));
    // With a null address there is no destination to judge, so the rule answers true.
    EXPECT_TRUE(loopback_guard::staysOnThisMachine(nullptr, 0));
    // An IPv4 family with too few bytes to hold the address is refused, not read past its end.
    socklen_t length = 0;
    const sockaddr_storage shortV4 = address("127.0.0.1", 1, &length);
    EXPECT_FALSE(loopback_guard::staysOnThisMachine(reinterpret_cast<const sockaddr *>(&shortV4), 4));
}

// The calls go to a descriptor that is not a socket, so nothing could leave even without the
// guard: the real call would fail with ENOTSOCK.
TEST(LoopbackGuard, CallsToAnAddressOffThisMachineAreRefusedAndWrittenDown)
{
    QTemporaryDir dir;
    const std::string log = dir.filePath(QStringLiteral("guard.log")).toStdString();
    // The run's own log must not hold these refusals: the run would fail.
    const QByteArray runLog = qgetenv("ROLLMERE_LOOPBACK_GUARD_LOG");
    ASSERT_EQ(setenv("ROLLMERE_LOOPBACK_GUARD_LOG", log.c_str(), 1), 0);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    socklen_t length = 0;
    const sockaddr_storage away = address("192.168.0.5", 4370, &length);
    const auto *awayAddress = reinterpret_cast<const sockaddr *>(&away);
    // errno is cleared before each call, so a value left by the call before can't satisfy the next
    // check.
    errno = 0;
    EXPECT_EQ(connect(fd, awayAddress, length), -1);
    // ENETUNREACH shows that the guard answered; the system would have given ENOTSOCK for this
    // descriptor.
    EXPECT_EQ(errno, ENETUNREACH);
    errno = 0;
    EXPECT_EQ(sendto(fd, "x", 1, 0, awayAddress, length), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    // The message has a destination and no data, which is enough because the guard looks at the
    // name fields alone.
    msghdr message{};
    message.msg_name = const_cast<sockaddr *>(awayAddress);
    message.msg_namelen = length;
    errno = 0;
    EXPECT_EQ(sendmsg(fd, &message, 0), -1);
    EXPECT_EQ(errno, ENETUNREACH);

    const sockaddr_storage here = address("127.0.0.1", 4370, &length);
    errno = 0;
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&here), length), -1);
    EXPECT_EQ(errno, ENOTSOCK) << "a loopback call goes on to the system";
    close(fd);
    // An unset and an empty variable both read as empty here, so either way it ends up unset; the
    // guard treats the two alike.
    if (runLog.isEmpty())
        unsetenv("ROLLMERE_LOOPBACK_GUARD_LOG");
    else
        setenv("ROLLMERE_LOOPBACK_GUARD_LOG", runLog.constData(), 1);

    QFile file(QString::fromStdString(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Four calls were made and three refused: the loopback connect must leave no line. The lines
    // stand in call order.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("refused: connect to 192.168.0.5 port 4370")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("refused: sendto to 192.168.0.5")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("refused: sendmsg to 192.168.0.5")))
        << lines[2].toStdString();
}

// What the test run relies on: preloaded into a program it starts, the guard refuses that
// program's calls too. A UDP connect only sets the peer, so nothing leaves even without the guard.
TEST(LoopbackGuard, PreloadedIntoAStartedProgramRefusesItsCalls)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("guard.log"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LOOPBACK_GUARD_LIBRARY has to expand to a string literal, the path of the library to
    // preload.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LOOPBACK_GUARD_LIBRARY));
    environment.insert(QStringLiteral("ROLLMERE_LOOPBACK_GUARD_LOG"), log);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    // The shell opens its /dev/udp paths by connecting a UDP socket. Because of &&, the second is
    // tried only if the loopback one succeeded, so a guard that refused too much would never log
    // the second address.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec 3<>/dev/udp/127.0.0.1/9 && exec 4<>/dev/udp/192.168.0.5/4370")});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_NE(shell.exitCode(), 0);
    EXPECT_TRUE(shell.readAllStandardError().contains("unreachable"));

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("bash refused: connect to 192.168.0.5 port 4370")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
}

} // namespace
