#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

// Base of the terminal link's two error types; what() is the printed form ("TerminalNetworkError: " +
// message).
class TerminalError : public std::runtime_error
{
public:
    const std::string message;

protected:
    TerminalError(const std::string &prefix, std::string msg)
        : std::runtime_error(prefix + msg), message(std::move(msg))
    {}
};

// Protocol-level refusals: an unconnected session, refused registration, authentication.
class TerminalConnectionError : public TerminalError
{
public:
    explicit TerminalConnectionError(std::string msg)
        : TerminalError("TerminalConnectionError: ", std::move(msg))
    {}
};

// The terminal no longer knows this session: it restarted, or dropped the client, and refuses the
// session's requests with 2005 until the client connects again.
class SessionLostError : public TerminalConnectionError
{
public:
    explicit SessionLostError(std::string msg) : TerminalConnectionError(std::move(msg)) {}
};

// The terminal asks for a comm key and the session cannot open with the one given: it refused the
// key, or none or no number was given. Only another key can change that.
class CommKeyRefusedError : public TerminalConnectionError
{
public:
    explicit CommKeyRefusedError(std::string msg) : TerminalConnectionError(std::move(msg)) {}
};

// Transport failures, time-outs and refused commands.
class TerminalNetworkError : public TerminalError
{
public:
    explicit TerminalNetworkError(std::string msg) : TerminalError("TerminalNetworkError: ", std::move(msg))
    {}
};

} // namespace vantrel
