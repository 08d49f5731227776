#include "vantrel/operations/live_capture.h"

#include <deque>

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "vantrel/codec/codes.h"
#include "vantrel/codec/event_records.h"
#include "vantrel/operations/connect.h"
#include "vantrel/operations/user.h"

namespace vantrel::Attendance {

QCoro::Task<void> regEvent(SessionPtr session, std::uint32_t flags)
{
    Bytes payload;
    appendU32(payload, flags);
    const CommandReply reply = co_await session->command(cmdRegEvent, payload);
    if (!reply.status)
        throw TerminalConnectionError("Can't register events: " + std::to_string(flags));
}

struct LiveCapture::State
{
    SessionPtr session;
    Handlers handlers;
    std::chrono::milliseconds silence;
    bool stopped = false;
    bool finished = false;
};

namespace {

constexpr auto captureSlotName = "vantrel-live-capture";

// Attached to a session: the capture that runs on it now.
class CaptureSlot : public QObject
{
public:
    explicit CaptureSlot(QObject *session) : QObject(session)
    {
        setObjectName(QLatin1String(captureSlotName));
    }
    std::weak_ptr<LiveCapture::State> current;
};

CaptureSlot &captureSlot(TerminalSession &session)
{
    auto *slot = session.findChild<QObject *>(QLatin1String(captureSlotName), Qt::FindDirectChildrenOnly);
    return slot ? *static_cast<CaptureSlot *>(slot) : *new CaptureSlot(&session);
}

bool ended(const std::shared_ptr<LiveCapture::State> &state)
{
    return state->stopped;
}

// The capture loop. It owns its state and the session, so it may outlive the listener; it calls a
// handler only while the capture is not stopped.
QCoro::Task<void> runCapture(std::shared_ptr<LiveCapture::State> state,
                             std::shared_ptr<LiveCapture::State> previous)
{
    const SessionPtr session = state->session;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // The previous capture on this session ends at its next wake-up; it must not unregister
        // events after this one registered them.
        if (previous) {
            const auto deadline = std::chrono::steady_clock::now() + session->timeout();
            while (!previous->finished && std::chrono::steady_clock::now() < deadline)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        if (ended(state))
            co_return;

        // Events queued before this capture belong to none; those that arrive from here on, even
        // before the registration's reply is read, are this capture's punches.
        session->discardEvents();
        // Users added after this point are not resolved by this capture.
        const std::vector<UserInfo> users = co_await User::get(session);
        if (ended(state))
            co_return;
        co_await cancelLiveCapture(session);
        if (ended(state))
            co_return;
        co_await Connect::verifyAuth(session);
        if (ended(state))
            co_return;
        co_await regEvent(session, eventFlagAttendance);
        if (ended(state))
            co_return;
        session->setLiveCapture(true);

        const std::size_t offset = session->headerOffset() + 8;
        while (true) {
            std::optional<Bytes> packet = co_await session->nextEventPacket(state->silence);
            if (ended(state))
                co_return;
            if (!packet) {
                if (!session->capturing()) {
                    cancelled = true;
                    break;
                }
                // A long silence: any answer, a refusal too, shows the terminal is there, and none
                // ends the capture. 2005 comes from a terminal that restarted and forgot this
                // session: its events will never come.
                const CommandReply probe = co_await session->command(cmdVerifyAuth);
                if (ended(state))
                    co_return;
                if (probe.code == replyUnauthorized)
                    throw SessionLostError("The terminal at " + session->ip().toStdString() + ":" +
                                           std::to_string(session->port()) +
                                           " no longer knows this session: it answered the silence probe "
                                           "(cmdVerifyAuth) with 2005, unauthenticated");
                continue;
            }
            Connect::ackOk(session);
            std::vector<AttendanceLog> logs =
                decodeEventPayload(packet->data() + offset, packet->size() - offset, users);
            for (AttendanceLog &log : logs) {
                if (ended(state))
                    co_return;
                if (state->handlers.punch)
                    state->handlers.punch(std::move(log));
            }
        }
        co_await regEvent(session, 0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (ended(state))
        co_return;
    state->finished = true;
    if (failure) {
        if (state->handlers.error)
            state->handlers.error(failure);
    } else if (cancelled && state->handlers.end) {
        state->handlers.end();
    }
}

// Marks the capture done however runCapture leaves, and drops the listener's handlers.
QCoro::Task<void> superviseCapture(std::shared_ptr<LiveCapture::State> state,
                                   std::shared_ptr<LiveCapture::State> previous)
{
    co_await runCapture(state, std::move(previous));
    state->finished = true;
    state->handlers = {};
}

} // namespace

std::shared_ptr<LiveCapture> LiveCapture::start(SessionPtr session, Handlers handlers,
                                                std::chrono::milliseconds silence)
{
    auto state = std::make_shared<State>(State{session, std::move(handlers), silence});
    CaptureSlot &slot = captureSlot(*session);
    std::shared_ptr<State> previous = slot.current.lock();
    if (previous && !previous->finished) {
        previous->stopped = true;
        session->stopLiveCapture();
    } else {
        previous.reset();
    }
    slot.current = state;
    superviseCapture(state, std::move(previous));
    return std::shared_ptr<LiveCapture>(new LiveCapture(std::move(state)));
}

LiveCapture::LiveCapture(std::shared_ptr<State> state) : m_state(std::move(state)) {}

LiveCapture::~LiveCapture()
{
    stop();
}

void LiveCapture::stop()
{
    if (m_state->stopped || m_state->finished)
        return;
    m_state->stopped = true;
    // Wakes the loop, which then sees the stop and leaves.
    m_state->session->stopLiveCapture();
}

bool LiveCapture::isRunning() const
{
    return !m_state->stopped && !m_state->finished;
}

namespace {

// What the capture has delivered and the stream has not yet passed on.
struct PunchChannel
{
    std::deque<AttendanceLog> punches;
    std::exception_ptr failure;
    bool ended = false;
    std::coroutine_handle<> waiter;
    bool resumePosted = false;
};

// The stream's wake-up is posted, never run inside the capture loop, and skipped when the stream
// is gone by then.
void notify(const std::shared_ptr<PunchChannel> &channel)
{
    if (channel->resumePosted)
        return;
    channel->resumePosted = true;
    QTimer::singleShot(0, [weak = std::weak_ptr<PunchChannel>(channel)] {
        const auto channel = weak.lock();
        if (!channel)
            return;
        channel->resumePosted = false;
        if (auto waiter = std::exchange(channel->waiter, nullptr))
            waiter.resume();
    });
}

// A plain pointer and a named local in the stream: this compiler may destroy a co_await
// operand's temporaries twice.
struct PunchAwaiter
{
    PunchChannel *channel;
    bool await_ready() const noexcept { return !channel->punches.empty() || channel->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { channel->waiter = handle; }
    void await_resume() const noexcept {}
};

// Lives in the stream's frame: destroying the frame forgets its handle and stops the capture.
struct StreamGuard
{
    std::shared_ptr<PunchChannel> channel;
    std::shared_ptr<LiveCapture> capture;
    ~StreamGuard()
    {
        channel->waiter = nullptr;
        capture->stop();
    }
};

} // namespace

QCoro::AsyncGenerator<AttendanceLog> streamLiveCapture(SessionPtr session, std::chrono::milliseconds silence)
{
    auto channel = std::make_shared<PunchChannel>();
    LiveCapture::Handlers handlers;
    handlers.punch = [channel](AttendanceLog log) {
        channel->punches.push_back(std::move(log));
        notify(channel);
    };
    handlers.error = [channel](std::exception_ptr failure) {
        channel->failure = std::move(failure);
        channel->ended = true;
        notify(channel);
    };
    handlers.end = [channel] {
        channel->ended = true;
        notify(channel);
    };
    const StreamGuard guard{channel, LiveCapture::start(std::move(session), std::move(handlers), silence)};
    while (true) {
        PunchAwaiter awaiter{channel.get()};
        co_await awaiter;
        while (!channel->punches.empty()) {
            AttendanceLog log = std::move(channel->punches.front());
            channel->punches.pop_front();
            co_yield log;
        }
        if (channel->ended) {
            if (channel->failure)
                std::rethrow_exception(channel->failure);
            co_return;
        }
    }
}

QCoro::Task<bool> cancelLiveCapture(SessionPtr session)
{
    const CommandReply reply = co_await session->command(cmdCancelLiveCapture);
    if (reply.status)
        session->stopLiveCapture();
    co_return reply.status;
}

} // namespace vantrel::Attendance
