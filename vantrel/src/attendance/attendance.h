#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "vantrel/vantrel.h"

namespace vantrel::Attendance {

// Every punch the terminal holds, in the terminal's order. A failure is written to the debug log
// and then thrown, so a failed download is never mistaken for a terminal without punches.
QCoro::Task<std::vector<AttendanceLog>> get(SessionPtr session);

// The same download, each punch handed to `take` as it is decoded, in the terminal's order, instead
// of one list at the end: for a caller that keeps punches in a form of its own. `expect`, when set,
// learns first how many punches to make room for. When it throws (as get does), the punches handed
// over so far are not the terminal's log and must be dropped.
QCoro::Task<void> forEach(SessionPtr session, std::function<void(AttendanceLog &&)> take,
                          std::function<void(std::size_t)> expect = {});

// Registers (flags 1) or unregisters (flags 0) for real-time events.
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

    // Starts at once; the start-up exchanges (users, cancel, verify, register) run in the background.
    // After `silence` without events the terminal is probed: a reply shows it is alive, also a
    // refusal; 2005 (the terminal forgot the session) ends the capture with SessionLostError, no
    // reply or a closed connection with another error.
    static std::shared_ptr<LiveCapture> start(SessionPtr session, Handlers handlers,
                                              std::chrono::milliseconds silence = std::chrono::seconds(60));

    ~LiveCapture();
    LiveCapture(const LiveCapture &) = delete;
    LiveCapture &operator=(const LiveCapture &) = delete;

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

// Asks the terminal to stop a capture; on success the capture loop ends at once.
QCoro::Task<bool> cancelLiveCapture(SessionPtr session);

} // namespace vantrel::Attendance
