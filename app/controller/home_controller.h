#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/home_state.h"
#include "app/services/api_methods.h"
#include "app/services/operator_messages.h"
#include "app/utils/const_method.h"
#include "vantrel/src/util/util_ops.h"

namespace rollmere {

// The values of the connection form, for a caller that fills it in one go.
struct ConnectionForm
{
    QString deviceName = QStringLiteral("Device");
    QString ip;
    QString port = QStringLiteral("4370");
    QString password = QStringLiteral("0");
    bool useTcp = true;
};

struct HomeControllerOptions
{
    // INI file holding the base URL and the default comm key; empty selects the platform's store
    // of this organisation and application.
    QString preferencesFile;
    QString organization = QStringLiteral("Rollmere");
    QString application = QStringLiteral("Rollmere");
    // Stands in for the system's ping program; null runs it.
    std::shared_ptr<vantrel::Pinger> pinger;
    // Receives every debug line of the controller and its server calls; null writes to debugLog.
    DebugSink debug;
    ApiTimeouts apiTimeouts;
    // Limit for every wait on a terminal.
    std::chrono::milliseconds terminalTimeout{std::chrono::seconds(5)};
    // A live capture without events this long asks the terminal whether it is still there.
    std::chrono::milliseconds liveSilence{std::chrono::seconds(60)};
};

// The home screen's state and every workflow on it, without a window: the window renders state()
// after each stateChanged() and forwards clicks to the slots; the unattended agent awaits the
// workflows directly. Everything runs on the thread that owns the controller.
class HomeController : public QObject
{
    Q_OBJECT

public:
    explicit HomeController(HomeControllerOptions options = {}, QObject *parent = nullptr);
    // Stops every terminal without waiting.
    ~HomeController() override;

    const HomeState &state() const { return state_; }

    // The preferences key of the comm key the form starts with.
    static inline const QString defaultCommKeyKey = QStringLiteral("defaultCommKey");

    // ---- Workflows, awaitable (tests and the agent) ----

    // Loads the stored base URL and the default comm key.
    QCoro::Task<> initStateMethod();
    // Connect with the form as it reads now.
    QCoro::Task<> _connectFp();
    // Fills the form, then connects.
    QCoro::Task<> connectWith(ConnectionForm form);
    // Removes a terminal whose record is still listed (its capture ended, or it never connected)
    // and connects to it again with the same settings.
    QCoro::Task<> reconnect(QString deviceId);
    // Stops one terminal without waiting and removes its record.
    void _disconnectFp(QString deviceId);

    QCoro::Task<> fetchUsers();
    QCoro::Task<> fetchAttendanceSettings();
    QCoro::Task<> fetchAttendanceList();
    // Groups and posts the daily records. A call made while one runs is folded into a single
    // further run with the state of its start. True when everything posted was stored.
    QCoro::Task<bool> submitMultipleAttendance();

    QCoro::Task<> attendanceDataRefreshButtonOnPressedMethod();
    QCoro::Task<> firstButtonOnPressedMethod();
    QCoro::Task<> previousButtonOnPressedMethod();
    QCoro::Task<> nextButtonOnPressedMethod();
    QCoro::Task<> lastButtonOnPressedMethod();
    // Checks, stores and adopts baseUrlController's text; true when it was adopted.
    QCoro::Task<bool> saveBaseUrlMethod();

public Q_SLOTS:
    // ---- The connection form and the base-URL field ----
    void setDeviceName(const QString &text);
    void setIpAddress(const QString &text);
    void setPort(const QString &text);
    void setPassword(const QString &text);
    void setUseTcp(bool useTcp);
    void setConnectionForm(const rollmere::ConnectionForm &form);
    void setBaseUrlText(const QString &text);

    // ---- Clicks: each starts its workflow and returns at once ----
    // The screen is attached: runs initStateMethod.
    void attach();
    // The screen is removed: stops every terminal; later messages are dropped.
    void detach();
    // After detach(): waits, up to `limit`, for a Connect still running to reach its next step and
    // end there, so that a terminal it just opened hears its disconnect too.
    QCoro::Task<> settle(std::chrono::milliseconds limit);
    void connectPressed();
    void disconnectPressed(const QString &deviceId);
    void refreshPressed();
    void firstPressed();
    void previousPressed();
    void nextPressed();
    void lastPressed();
    void tabChanged(int index);
    void editPressed();
    void savePressed();

Q_SIGNALS:
    // Any change of state(); redraw from it.
    void stateChanged();
    // A message for the snack bar, with its background.
    void snackBar(const QString &text, rollmere::SnackBarBackground background);
    // A terminal's Connect has ended: connected is its card's final state.
    void connectFinished(const QString &deviceId, bool connected);
    // The first submission after a terminal's download finished; synced when the server stored it.
    void firstSubmissionFinished(const QString &deviceId, bool synced);
    // A connected terminal's live capture ended or failed; its card now reads "Disconnected".
    void liveCaptureEnded(const QString &deviceId, const QString &reason);
    // A new live punch was added (after the duplicate test) and its submission started.
    void livePunchAdded(const QString &deviceId, const vantrel::AttendanceLog &punch);

private:
    class Impl;
    struct SubmitRound;

    QCoro::Task<> connectRun(ConnectionForm form);
    // Server users, terminal users and punches, the first submission. False when the record was
    // removed meanwhile.
    QCoro::Task<bool> downloadAndSubmit(QString deviceId, vantrel::SessionPtr session);
    QCoro::Task<std::shared_ptr<SubmitRound>> submitCoalesced();
    QCoro::Task<> runRounds(std::shared_ptr<SubmitRound> round);
    QCoro::Task<std::pair<bool, std::size_t>> submitOnce();
    QCoro::Task<> submitForLivePunch(QString deviceId);
    void onLivePunch(const QString &deviceId, const vantrel::SessionPtr &session,
                     vantrel::AttendanceLog punch);
    void onLiveCaptureEnded(const QString &deviceId, const vantrel::SessionPtr &session,
                            const QString &reason, bool failed);
    void onTransferProgress(const QString &deviceId, const vantrel::SessionPtr &session, std::uint32_t done,
                            std::uint32_t total);
    TerminalDevice *findDevice(const QString &deviceId, const vantrel::SessionPtr &session);
    void stopDevice(TerminalDevice &device);
    // Runs a workflow started by a click; a failure that escapes it is logged, never lost.
    void startTask(QCoro::Task<> task);

    void update();
    void _showSnackBar(const QString &message, SnackBarBackground background = SnackBarBackground::Default);
    // Whether a debug line would be read; costly lines are built only then.
    bool debugOn() const;
    void debug(const std::string &line) const;

    HomeControllerOptions options_;
    HomeState state_;
    std::unique_ptr<Impl> impl_;
};

} // namespace rollmere
