#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/session/terminal_session.h"

// The terminal's real-time punches, of the Attendance group.
namespace vantrel::Attendance {

// Registers (flags 1) or unregisters (flags 0) for real-time events. One exchange, bounded by the
// session's time-out. Throws TerminalConnectionError "Can't register events: FLAGS" when the
// terminal refuses, and the errors of TerminalSession::command.
QCoro::Task<void> regEvent(SessionPtr session, std::uint32_t flags);

// One capture of a terminal's real-time punches, owned by its listener. stop() (or destroying the
// capture) is safe at any moment: no handler runs once it has returned, and the loop behind it ends
// at its next wake-up without touching the listener. A session runs one capture at a time: a new
// one waits for the previous to end and never receives the events queued before it started.
class LiveCapture
{
public:
    struct Handlers
    {
        std::function<void(AttendanceLog)> punch;
        // The capture failed (terminal gone, connection closed, start-up refused): its printed form.
        std::function<void(std::exception_ptr)> error;
        // The capture ended normally after cancelLiveCapture.
        std::function<void()> end;
    };

    // Starts at once; the start-up exchanges (users, cancel, verify, register) run in the background,
    // each bounded by the session's time-out, and their errors end the capture through `error`.
    // Every punch is acknowledged to the terminal before `punch` is called. After `silence` without
    // events the terminal is probed: a reply shows it is alive, also a refusal; 2005 (the terminal
    // forgot the session) ends the capture with SessionLostError, no reply or a closed connection
    // with another error. Nothing is thrown; handlers run on the session's event loop.
    static std::shared_ptr<LiveCapture> start(SessionPtr session, Handlers handlers,
                                              std::chrono::milliseconds silence = std::chrono::seconds(60));

    ~LiveCapture();
    LiveCapture(const LiveCapture &) = delete;
    LiveCapture &operator=(const LiveCapture &) = delete;

    // Stops the capture on this side without a word to the terminal (cancelLiveCapture does that).
    void stop();
    // Not stopped and not yet ended.
    bool isRunning() const;

    struct State;

private:
    explicit LiveCapture(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Punches as the terminal reports them, as a stream over a LiveCapture. Ends normally after
// cancelLiveCapture; ends with the capture's error otherwise. Destroying the stream at any point,
// also while it waits, stops the capture without unregistering.
QCoro::AsyncGenerator<AttendanceLog>
streamLiveCapture(SessionPtr session, std::chrono::milliseconds silence = std::chrono::seconds(60));

// Asks the terminal to stop a capture (cmdCancelLiveCapture); when it agrees (true) the capture loop
// ends at once. One exchange, bounded by the session's time-out; throws the errors of
// TerminalSession::command.
QCoro::Task<bool> cancelLiveCapture(SessionPtr session);

} // namespace vantrel::Attendance
