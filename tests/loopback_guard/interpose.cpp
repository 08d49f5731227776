// Loaded into every program the test run starts (LD_PRELOAD): a connect or send to an address off
// this machine is refused before anything leaves, and written to ROLLMERE_LOOPBACK_GUARD_LOG so
// the run fails.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_guard.h"

namespace {

// Appends one line for a refused call to the shared log. When the variable is unset or empty,
// nothing is written and the refusal stands all the same; a log that can't be opened is passed
// over too.
void record(const char *call, const sockaddr *address)
{
    const char *log = std::getenv("ROLLMERE_LOOPBACK_GUARD_LOG");
    if (!log || !*log)
        return;
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    char program[256] = "?";
    // readlink adds no terminator, so one byte is held back for it. On failure n is -1 and the
    // terminator goes to index 1, which keeps the initial "?".
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 1] = '\0';
    char text[512];
    const int size = std::snprintf(text, sizeof text, "%s refused: %s to %s port %u (pid %d)\n", program,
                                   call, host, port, static_cast<int>(getpid()));
    // O_APPEND puts each line at the end of the file, so several programs can share one log
    // without overwriting each other.
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (size > 0 && write(fd, text, static_cast<size_t>(size)) < 0) {
        // Nothing more to do: the call is refused all the same.
    }
    close(fd);
}

// Decides for all four wrappers: true means the caller must return -1 without reaching the real
// function.
bool refused(const char *call, const sockaddr *address, socklen_t length)
{
    if (loopback_guard::staysOnThisMachine(address, length))
        return false;
    record(call, address);
    // Set after record, whose own file calls may change errno; the other order could hand the
    // caller a wrong reason.
    errno = ENETUNREACH;
    return true;
}

// RTLD_NEXT looks past this library for the next definition of the name. An ordinary lookup could
// find the wrapper itself and recurse without end.
template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int connect(int fd, const sockaddr *address, socklen_t length)
{
    // Looked up once, on the first call, and kept for later ones.
    static const auto real = next<int (*)(int, const sockaddr *, socklen_t)>("connect");
    if (refused("connect", address, length))
        return -1;
    return real(fd, address, length);
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, const sockaddr *address, socklen_t length)
{
    static const auto real =
        next<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
    if (refused("sendto", address, length))
        return -1;
    return real(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr *message, int flags)
{
    static const auto real = next<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
    // A null message skips the check and goes on to the real call, which deals with it.
    if (message && refused("sendmsg", static_cast<const sockaddr *>(message->msg_name), message->msg_namelen))
        return -1;
    return real(fd, message, flags);
}

int sendmmsg(int fd, mmsghdr *messages, unsigned int count, int flags)
{
    static const auto real = next<int (*)(int, mmsghdr *, unsigned int, int)>("sendmmsg");
    // The whole batch is checked before anything is sent, so one address off this machine refuses
    // every message in it.
    for (unsigned int i = 0; i < count; ++i)
        if (refused("sendmmsg", static_cast<const sockaddr *>(messages[i].msg_hdr.msg_name),
                    messages[i].msg_hdr.msg_namelen))
            return -1;
    return real(fd, messages, count, flags);
}

} // extern "C"
