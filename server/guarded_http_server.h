#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>

#include "server/connection_limits.h"

namespace rollmere::server {

// An httplib::Server whose connections are served under ConnectionLimits. Requests that break a
// limit get an answer of their own (408, 413, 431, 400) and their connection is closed; so is
// every connection after an error answer, since its request may not have been read to the end.
class GuardedHttpServer : public httplib::Server
{
public:
    explicit GuardedHttpServer(ConnectionLimits limits);

    // Stops accepting and ends every open connection, so that waiting workers finish at once.
    void stopAll();

    // Receives a line for every request refused below the library. Set before listening.
    void setRefusalLog(std::function<void(const std::string &)> log);

    // The status with which the request on the calling worker is being refused, 0 when it is
    // not: the library still logs its own answer to such a request, which the client never gets.
    static int refusalInProgress();

    // Called from a handler: the answer to the request on the calling worker is not sent, and its
    // connection is closed without a byte of it, as when a server dies after doing the work.
    static void withholdAnswer();
    // Whether the answer to the request on the calling worker is withheld.
    static bool answerWithheld();

private:
    bool process_and_close_socket(socket_t sock) override;

    void closeAfterAnswer(socket_t sock, bool drain) const;

    ConnectionLimits limits_;
    std::function<void(const std::string &)> refusalLog_;
    std::mutex mutex_;
    std::set<socket_t> open_;
    bool stopping_ = false;
};

} // namespace rollmere::server
