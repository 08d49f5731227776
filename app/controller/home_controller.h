#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/attendance_sync.h"
#include "app/controller/home_message.h"
#include "app/controller/home_state.h"
#include "app/controller/remembered_terminals.h"
#include "app/controller/secret_store.h"
#include "app/processing/debug_sink.h"
#include "app/services/attendance_server_client.h"
#include "vantrel/operations/pinger.h"

namespace rollmere {

// The values of the connection form, for a caller that fills it in one go.
struct ConnectionForm
{
    QString terminalName = QStringLiteral("Device");
    // An IPv4 address or a host name.
    QString address;
    QString port = QStringLiteral("4370");
    QString commKey = QStringLiteral("0");
    bool useTcp = true;
};

struct HomeControllerOptions
{
    // The server, the merged log and where the base URL is kept. The same preferences hold the
    // default comm key and the remembered terminals.
    AttendanceSyncOptions sync;
    // How every terminal is connected and supervised; whether a first attempt that fails is tried
    // again is the controller's own choice (a remembered terminal's is).
    ConnectionPolicy terminals;
    // Keeps the terminals' comm keys between runs; null keeps none, and the card of each remembered
    // terminal then asks for its key.
    std::shared_ptr<SecretStore> secretStore;
    // Said once in the message bar when the screen is attached: what went wrong while starting.
    QStringList startMessages;
};

// The home screen's state and workflows, without a window: the window renders state() after each
// stateChanged() and forwards the operator's actions; tests await the workflows directly. The
// terminals, the server and the submissions are the parts of an AttendanceSync; this controller
// adds the screen's form, tabs, pages and busy flags, and turns what the parts report into the
// screen's messages. Everything runs on the thread that owns the controller.
class HomeController : public QObject
{
    Q_OBJECT

public:
    // How long the window's Quit gives the terminals to hear their disconnect: a terminal on the
    // local network answers in milliseconds, and the process, whose own end takes a little more on
    // a busy desktop, still ends within a second whatever they do.
    static constexpr std::chrono::milliseconds quitLimit{600};

    explicit HomeController(HomeControllerOptions options = {}, QObject *parent = nullptr);
    // Stops every terminal without waiting.
    ~HomeController() override;

    const HomeState &state() const { return state_; }
    // Every terminal's punches merged, with their daily records.
    const AttendanceBook &attendanceBook() const { return sync_.submissions().book(); }
    AttendanceSync &sync() { return sync_; }

    // ---- Workflows, awaitable ----

    // Loads the stored base URL.
    QCoro::Task<> loadStoredSettings();
    // Connects the terminals of the preferences' list all at once, as Connect would, so none waits
    // for another (unless the preference turns this off); ends when every first attempt has. One
    // whose comm key the secret store does not give gets a card that asks for it; one that cannot be
    // reached is tried again after pauses. The operator's Connect stays free meanwhile.
    QCoro::Task<> connectRememberedTerminals();
    // Connects the terminal the form names, as it reads now.
    QCoro::Task<> connectTerminal();
    // Fills the form, then connects.
    QCoro::Task<> connectTerminal(ConnectionForm form);
    // Forgets a listed terminal and connects it again at once with the values it was made with.
    QCoro::Task<> reconnectTerminal(QString terminalId);
    // Connects a card's terminal with the comm key typed on that card: a remembered terminal whose
    // key was not kept, or one that refused its key.
    QCoro::Task<> connectWithCommKey(QString terminalId, QString commKey);
    // Stops one terminal for good, removes its card and takes it off the remembered list with its
    // comm key; waits for nothing.
    void disconnectTerminal(QString terminalId);

    QCoro::Task<> fetchUsers();
    QCoro::Task<> fetchAttendanceSettings();
    QCoro::Task<> fetchAttendanceList();
    // Posts every day of the merged log again; true when everything posted was stored.
    QCoro::Task<bool> submitAttendance();

    // Reloads the tab on show: the users, or the attendance rows from page 1.
    QCoro::Task<> refreshTab();
    QCoro::Task<> showFirstPage();
    QCoro::Task<> showPreviousPage();
    QCoro::Task<> showNextPage();
    QCoro::Task<> showLastPage();
    // Checks, stores and adopts the base-URL field's text; true when it was adopted. The users the
    // check brought fill the users tab, and the terminals Edit stopped are connected again.
    QCoro::Task<bool> saveBaseUrl();

    // The screen goes away: stops every terminal and ends within `limit` (and the few milliseconds
    // an abandoned wait takes to end): a Connect still running and every session closing have until
    // then to let their terminal hear its disconnect, and are abandoned at the limit.
    QCoro::Task<> shutdown(std::chrono::milliseconds limit);

public Q_SLOTS:
    // ---- The connection form and the base-URL field ----
    void setTerminalName(const QString &text);
    void setIpAddress(const QString &text);
    void setPort(const QString &text);
    void setCommKey(const QString &text);
    void setUseTcp(bool useTcp);
    void setConnectionForm(const rollmere::ConnectionForm &form);
    void setBaseUrlText(const QString &text);

    // ---- The operator's actions: each starts its workflow and returns at once ----
    // The screen is attached: loads the stored settings.
    void attach();
    // The screen is removed: stops every terminal; later messages are dropped.
    void detach();
    void startConnectTerminal();
    // The Disconnect of a card (one at a time, as the screen allows).
    void requestDisconnect(const QString &terminalId);
    // The Reconnect of a card that is not connected: with `commKey` when one was typed on the card,
    // else with the values the terminal was made with (an attempt at once for one that reconnects).
    void requestReconnect(const QString &terminalId, const QString &commKey);
    void startRefreshTab();
    void startShowFirstPage();
    void startShowPreviousPage();
    void startShowNextPage();
    void startShowLastPage();
    void selectTab(int index);
    // Opens the base URL for editing and stops every terminal; the next Save that is accepted
    // connects them again.
    void editBaseUrl();
    void startSaveBaseUrl();

Q_SIGNALS:
    // Any change of state(); redraw from it.
    void stateChanged();
    // A new message for the message bar, also state().message from now on.
    void messageShown(const rollmere::HomeMessage &message);
    // What was said about this terminal no longer holds (it is connected again, or gone): its
    // messages still waiting or on show are withdrawn.
    void messagesWithdrawn(const QString &terminalId);
    // A terminal's Connect has ended: connected is its card's state then.
    void connectFinished(const QString &terminalId, bool connected);
    // A connected terminal's live capture ended or failed.
    void liveCaptureEnded(const QString &terminalId, const QString &reason);
    // A new live punch was added (after the duplicate test) and its submission started.
    void livePunchAdded(const QString &terminalId, const vantrel::AttendanceLog &punch);

private:
    // A remembered terminal shown with a card that asks for its comm key.
    struct KeyRequest
    {
        RememberedTerminal terminal;
        QString why;
    };

    // `remembered`: a terminal of the remembered list, which stays listed with a card when it
    // cannot be reached and is tried again. `exclusive`: the operator's one Connect at a time;
    // remembered terminals connected at start or after Save run beside each other and beside it.
    QCoro::Task<> connectRun(ConnectionForm form, bool remembered = false, bool exclusive = true,
                             std::optional<std::size_t> position = std::nullopt);
    // Connects again, all at once, the terminals Edit stopped.
    QCoro::Task<> resumeTerminals(std::vector<TerminalSettings> terminals);
    QCoro::Task<> rememberTerminal(TerminalSettings settings);
    QCoro::Task<> reconnectWith(QString terminalId, QString commKey);
    void watch(TerminalConnection *connection);
    void renderCards();
    // Runs a workflow started by the operator; a failure that escapes it is logged, never lost.
    void startTask(QCoro::Task<> task);

    void emitStateChanged();
    // `terminalId`: the terminal the message is about: its card is brought into view, and its
    // messages are withdrawn once it is connected again.
    void showMessage(const QString &text, MessageKind kind = MessageKind::Info,
                     const QString &terminalId = {});
    void debug(const std::string &line) const;

    HomeControllerOptions options_;
    HomeState state_;
    AttendanceSync sync_;
    RememberedTerminals remembered_;
    std::vector<KeyRequest> keyRequests_;
    // What Edit stopped, comm keys included, for the next accepted Save to connect again.
    std::vector<TerminalSettings> stoppedForEdit_;
    // The newest message about each terminal, so a Connect's end is not said twice.
    std::map<QString, HomeMessage> lastMessageAbout_;
    bool attached_ = true;
    QTimer healthTimer_;
};

} // namespace rollmere
