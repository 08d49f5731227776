#pragma once

#include <array>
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

#include "vantrel/src/error/terminal_errors.h"
#include "vantrel/src/model/attendance_log.h"
#include "vantrel/src/model/command_reply.h"
#include "vantrel/src/model/memory_reader.h"
#include "vantrel/src/model/read_buffer_result.h"
#include "vantrel/src/model/user_info.h"
#include "vantrel/src/util/bytes.h"
#include "vantrel/src/util/codes.h"

namespace vantrel {

class TerminalSession;
using SessionPtr = std::shared_ptr<TerminalSession>;

// The client's connection to one terminal.
//
// Every packet the terminal sends is routed on arrival: over TCP the byte stream is cut into whole
// packets first; real-time event packets (command word 500) go to the event queue that live
// capture reads, everything else to the reply queue that exchanges read. Exchanges are serialised:
// one request is in flight at a time, and a bulk transfer holds the session for all its chunks.
class TerminalSession : public QObject, public std::enable_shared_from_this<TerminalSession>
{
    Q_OBJECT

public:
    TerminalSession(QString ip, QString password, int port, bool useTcp,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~TerminalSession() override;

    static SessionPtr create(QString ip, QString password, int port, bool useTcp,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    const QString ip;
    const int port;
    // Limit for opening the TCP connection and for every wait on the terminal.
    const std::chrono::milliseconds timeout;
    const bool useTcp;
    const QString password;

    // Last reply: over TCP the packet without its top, over UDP the whole datagram.
    Bytes dataRecv;
    // Payload of the last reply.
    Bytes data;
    // Reply code, checksum, session id and reply id of the last reply.
    std::array<int, 4> header{};
    // Length announced by the TCP top of the last TCP reply.
    std::uint32_t tcpLength = 0;
    int sessionId = 0;
    int replyId = 65534;
    // Read them, or better connected() and capturing(); change them only through setConnected and
    // setLiveCapture, which tell the listeners of connectedChanged and liveCaptureChanged.
    bool isConnected = false;
    bool isLiveCapture = false;
    bool connected() const { return isConnected; }
    bool capturing() const { return isLiveCapture; }
    void setConnected(bool connected);
    void setLiveCapture(bool capturing);
    std::optional<QString> nextUserId;
    // Called after every chunk of a table transfer with the bytes read so far and the total
    // (transferProgressed tells the same to signal listeners).
    std::function<void(std::uint32_t done, std::uint32_t total)> transferProgress;
    // Why the last connect returned false (printed form of the refusal), empty after a success.
    std::string connectFailure;

    // Sends one request and waits (at most `timeout`) for its reply. Serialised with every other
    // exchange on this session.
    QCoro::Task<CommandReply> command(int code, Bytes commandString = {});

    QCoro::Task<bool> verifyAuthentication();
    QCoro::Task<bool> cancelLiveCapture();
    QCoro::Task<std::vector<UserInfo>> getUsers();

    // ---- Used by the operation groups of the terminal link ----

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
    QCoro::Task<ExchangeGuard> lockExchanges();
    // The exchange itself, for a caller that already holds the guard. A request that gets no reply
    // is sent again, retryAttempts times in all: over UDP always, over TCP when a damaged reply was
    // dropped meanwhile.
    QCoro::Task<CommandReply> commandLocked(int code, Bytes commandString = {});
    static constexpr int retryAttempts = 3;
    // One request and its reply, or nothing when none comes within the time-out. The caller decides
    // whether to ask again with the same reply id or to skip past it (skipReplyIds).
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

    // Where the 8-byte header starts in a queued packet: after the TCP top, or at 0 over UDP.
    std::size_t headerOffset() const { return useTcp ? 8 : 0; }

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

    // Opens the socket: TCP connection or bound UDP socket. Throws TerminalNetworkError.
    QCoro::Task<void> openTransport();
    // Closes the socket; waiting readers end with an error.
    void closeTransport();
    // Closes the socket for good: waiting readers end with an error and openTransport() throws, so
    // a connect still under way ends at its next step instead of opening a session nobody serves.
    void abandon();
    bool hasTransport() const;
    // Clears isLiveCapture and wakes the capture loop.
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
    void connectedChanged(bool connected);
    void liveCaptureChanged(bool capturing);
    void transferProgressed(quint32 done, quint32 total);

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
