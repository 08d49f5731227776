#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

#include "vantrel/codec/bytes.h"
#include "vantrel/codec/codes.h"
#include "vantrel/codec/terminal_errors.h"
#include "vantrel/session/command_reply.h"

namespace vantrel {

class TerminalSession;
using SessionPtr = std::shared_ptr<TerminalSession>;

// The client's connection to one terminal, on the Qt event loop of the thread that made it.
//
// Every packet the terminal sends is routed on arrival: over TCP the byte stream is cut into whole
// packets first; real-time event packets (command word 500) go to the event queue that live
// capture reads, everything else to the reply queue that exchanges read. Exchanges are serialised:
// one request is in flight at a time, and a bulk transfer holds the session for all its chunks.
//
// The session knows the protocol's counters and its transport; what a terminal holds is read by
// the operations (vantrel/operations/), which take the session as their first argument. Errors are
// TerminalConnectionError (a refusal, or a request on an unconnected session) and
// TerminalNetworkError (the transport, a time-out, a refused command).
class TerminalSession : public QObject, public std::enable_shared_from_this<TerminalSession>
{
    Q_OBJECT

public:
    // An unconnected session; nothing is sent until Connect::connect (or TerminalLink::open).
    // `password` is the comm key, used only when the terminal asks for one. `timeout` bounds the
    // opening of the TCP connection and every wait for a reply.
    TerminalSession(QString ip, QString password, int port, bool useTcp,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~TerminalSession() override;

    static SessionPtr create(QString ip, QString password, int port, bool useTcp,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    const QString &ip() const { return m_ip; }
    int port() const { return m_port; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    bool useTcp() const { return m_useTcp; }
    // The comm key the session was made with.
    const QString &password() const { return m_password; }

    // True from a connect the terminal accepted until the disconnect.
    bool connected() const { return m_connected; }
    // True while a live capture is registered with the terminal and its loop runs.
    bool capturing() const { return m_capturing; }
    // Change them only here: the listeners of connectedChanged and liveCaptureChanged are told.
    void setConnected(bool connected);
    void setLiveCapture(bool capturing);
    // The session id the terminal gave in its answer to cmdConnect (0 before).
    int sessionId() const { return m_sessionId; }
    // Reply id of the last reply; the next request carries the one after it.
    int replyId() const { return m_replyId; }
    // The lowest user id no user has, as the last User::get found it; nothing before one.
    const std::optional<QString> &nextUserId() const { return m_nextUserId; }
    void setNextUserId(QString id) { m_nextUserId = std::move(id); }

    // Sends one request and waits (at most `timeout`) for its reply. Serialised with every other
    // exchange on this session. Throws TerminalConnectionError "Instance is not connected." for a
    // request other than cmdConnect and cmdAuth before the session is connected, and
    // TerminalNetworkError when no reply comes (three attempts over UDP) or the transport fails.
    QCoro::Task<CommandReply> command(int code, Bytes commandString = {});

    // ---- For the operations built on the session ----

    // Holds the session's exchanges for one caller until the guard is destroyed.
    class ExchangeGuard
    {
    public:
        ExchangeGuard() = default;
        explicit ExchangeGuard(QPointer<TerminalSession> session) : m_session(std::move(session)) {}
        ExchangeGuard(ExchangeGuard &&other) noexcept : m_session(std::exchange(other.m_session, nullptr)) {}
        ExchangeGuard &operator=(ExchangeGuard &&other) noexcept;
        ExchangeGuard(const ExchangeGuard &) = delete;
        ExchangeGuard &operator=(const ExchangeGuard &) = delete;
        ~ExchangeGuard();

    private:
        void release();
        QPointer<TerminalSession> m_session;
    };
    // Waits until no other caller holds the exchanges; every holder's own waits are bounded, so this
    // is too.
    QCoro::Task<ExchangeGuard> lockExchanges();
    // The exchange itself, for a caller that already holds the guard. A request that gets no reply
    // within `timeout` is sent again, retryAttempts times in all: over UDP always, over TCP when a
    // damaged reply was dropped meanwhile. Throws as command() does.
    QCoro::Task<CommandReply> commandLocked(int code, Bytes commandString = {});
    static constexpr int retryAttempts = 3;
    // One request and its reply, or nothing when none comes within the time-out. The caller decides
    // whether to ask again with the same reply id or to skip past it (skipReplyIds). Throws
    // TerminalConnectionError on an unconnected session and TerminalNetworkError when the transport
    // fails.
    QCoro::Task<std::optional<CommandReply>> tryCommandLocked(int code, Bytes commandString = {});

    // Whether the terminal answers each request with the request's own reply id (learnt from its
    // answer to cmdConnect). Such a terminal lets a late answer be told from the current one.
    bool echoesReplyIds() const { return m_echoesReplyIds; }
    // Whether the terminal's replies carry a valid checksum (learnt from its answer to cmdConnect).
    // From such a terminal a packet whose checksum does not match was damaged and is dropped.
    bool checksumsReplies() const { return m_checksumsReplies; }
    // Reply id carried by the last request sent.
    int requestId() const { return m_requestId; }
    // Moves the reply counter well past every id a late answer to an abandoned request may carry.
    void skipReplyIds(int count);
    // Counts on from `id`, the reply id of the last packet of an answer of several packets.
    void followReplyId(int id) { m_replyId = id; }

    // Where the 8-byte header starts in a queued packet: after the TCP top, or at 0 over UDP.
    std::size_t headerOffset() const { return m_useTcp ? 8 : 0; }

    // Next non-event packet, or nothing after `wait` without one. Throws when the connection ends.
    QCoro::Task<std::optional<Bytes>> tryNextReplyPacket(std::chrono::milliseconds wait);
    // Next real-time event packet, or nothing after `wait` without one or once live capture is
    // stopped. Throws when the connection ends or the transport is closed.
    QCoro::Task<std::optional<Bytes>> nextEventPacket(std::chrono::milliseconds wait);
    // Drops every event packet still queued, so a new capture never sees an old one.
    void discardEvents();

    // Work for the time an exchange waits for its reply (decoding the chunk before while the terminal
    // prepares the next): run once, by the next wait for a reply that finds nothing queued.
    // runDeferredWork() runs it at once if it is still pending; clearDeferredWork() drops it.
    void deferUntilWaiting(std::function<void()> work) { m_deferredWork = std::move(work); }
    void runDeferredWork();
    void clearDeferredWork() { m_deferredWork = nullptr; }

    // Opens the socket (TCP connection or bound UDP socket) and starts the counters of a new
    // session: session id 0, reply id 65534, so that the first request carries 0. Throws
    // TerminalNetworkError, after at most `timeout` for a TCP connection.
    QCoro::Task<void> openTransport();
    // Closes the socket; waiting readers end with an error.
    void closeTransport();
    // Closes the socket for good: waiting readers end with an error and openTransport() throws, so
    // a connect still under way ends at its next step instead of opening a session nobody serves.
    void abandon();
    bool hasTransport() const;
    // Clears capturing() and wakes the capture loop.
    void stopLiveCapture();
    // True while the socket is open and the terminal has not closed or broken the connection.
    bool transportUsable() const { return hasTransport() && m_transportError.empty(); }
    // Writes one packet (the TCP top is added here). Throws TerminalNetworkError.
    void sendPacket(const Bytes &packet);

    // Local port of the open socket, 0 without one.
    quint16 localPort() const;

    // Queues are bounded: a terminal that floods them loses its oldest packets, never our memory.
    static constexpr std::size_t maxQueuedPackets = 4096;
    static constexpr std::size_t maxQueuedBytes = 16u << 20;

    // How many datagrams or TCP packets were dropped as not from the terminal or as stale.
    int droppedPackets() const { return m_droppedPackets; }

Q_SIGNALS:
    // connected() and capturing() changed.
    void connectedChanged(bool connected);
    void liveCaptureChanged(bool capturing);
    // After every chunk of a table transfer: the bytes read so far, the table's size, and the table's
    // data-set code (dataSetUsers, dataSetAttendance, ...). A listener may take the first two alone.
    void transferProgressed(quint32 done, quint32 total, int dataSet);

private:
    // Waiting for something to change (a packet, the transport, the exchange lock, the capture flag).
    // Qt's queued signals can reach an awaiter that already timed out and is gone, so waiters are
    // kept here and woken by one posted call.
    struct Waiter
    {
        std::coroutine_handle<> handle;
        std::unique_ptr<QTimer> timer;
        bool done = false;
    };
    struct WakeAwaiter
    {
        TerminalSession *session;
        std::chrono::milliseconds timeout;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };
    WakeAwaiter changed(std::chrono::milliseconds timeout) { return {this, timeout}; }
    void wake();
    void resumeWaiters();

    void onTcpReadyRead();
    void onUdpReadyRead();
    void routePacket(Bytes packet);
    void failTransport(const std::string &reason);
    std::string noReplyText(std::chrono::milliseconds wait) const;

    QTcpSocket *m_tcp = nullptr;
    QUdpSocket *m_udp = nullptr;
    QHostAddress m_peer;
    QByteArray m_tcpBuffer;
    struct PacketQueue
    {
        std::deque<Bytes> packets;
        std::size_t bytes = 0;
    };
    void enqueue(PacketQueue &queue, Bytes packet);
    std::optional<Bytes> dequeue(PacketQueue &queue);
    void clearQueue(PacketQueue &queue);
    QCoro::Task<std::optional<Bytes>> takePacket(PacketQueue &queue, std::chrono::milliseconds wait,
                                                 bool untilCaptureStops);

    const QString m_ip;
    const int m_port;
    const std::chrono::milliseconds m_timeout;
    const bool m_useTcp;
    const QString m_password;
    bool m_connected = false;
    bool m_capturing = false;
    int m_sessionId = 0;
    int m_replyId = 65534;
    std::optional<QString> m_nextUserId;

    PacketQueue m_replies;
    PacketQueue m_events;
    bool m_echoesReplyIds = false;
    bool m_checksumsReplies = false;
    int m_requestId = 0;
    // Why the transport is gone ("connection closed by the terminal"), empty while it is usable.
    std::string m_transportError = "not connected";
    bool m_exchangeBusy = false;
    bool m_abandoned = false;
    bool m_wakePosted = false;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    int m_droppedPackets = 0;
    int m_damagedPackets = 0;
    std::function<void()> m_deferredWork;
};

} // namespace vantrel
