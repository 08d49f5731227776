#include "app/controller/home_controller.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QPointer>
#include <QSettings>

#include <qcoro/qcorotimer.h>

#include "app/controller/live_subscription.h"
#include "app/services/locat_storage.h"
#include "common/debug_log.h"
#include "vantrel/src/attendance/attendance.h"
#include "vantrel/src/connect/connect.h"
#include "vantrel/src/connect/terminal_link.h"
#include "vantrel/src/device/device.h"
#include "vantrel/src/user/user.h"

namespace rollmere {

namespace {

// A step's value, or the printed form of what it threw.
template <typename T> struct Attempt
{
    std::optional<T> value;
    std::string error;
    bool failed = false;
    bool ok() const { return !failed; }
};

template <typename T> QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task)
{
    Attempt<T> result;
    try {
        result.value.emplace(co_await std::move(task));
    } catch (const std::exception &e) {
        result.failed = true;
        result.error = e.what();
    } catch (...) {
        result.failed = true;
        result.error = "unknown error";
    }
    co_return result;
}

template <typename F> auto attemptNow(F f) -> Attempt<decltype(f())>
{
    Attempt<decltype(f())> result;
    try {
        result.value.emplace(f());
    } catch (const std::exception &e) {
        result.failed = true;
        result.error = e.what();
    }
    return result;
}

const QString noBaseUrlText = QStringLiteral("PLease save base URL first");
const QString pleaseWaitText = QStringLiteral("Please wait..");

std::string errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The port text as a port number; throws with the text when it is none.
int parsePort(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok)
        throw std::invalid_argument("Invalid port \"" + text.toStdString() + "\": not a whole number");
    if (port < 1 || port > 65535)
        throw std::invalid_argument("Invalid port " + std::to_string(port) + ": outside 1 to 65535");
    return port;
}

std::unique_ptr<QSettings> openPreferences(const HomeControllerOptions &options)
{
    if (!options.preferencesFile.isEmpty())
        return std::make_unique<QSettings>(options.preferencesFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(options.organization, options.application);
}

// The terminal's table that a transfer of `total` bytes carries, told by its size per record.
DownloadProgress::Table tableOf(std::uint32_t total, const vantrel::MemoryReader &counters)
{
    const auto fits = [total](int count, std::initializer_list<std::uint32_t> sizes) {
        if (count <= 0)
            return false;
        for (const std::uint32_t size : sizes) {
            const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
            if (total == bytes || total == bytes + 4)
                return true;
        }
        return false;
    };
    if (fits(counters.records, {16, 40}))
        return DownloadProgress::Table::Punches;
    if (fits(counters.users, {28, 72}))
        return DownloadProgress::Table::Users;
    return DownloadProgress::Table::None;
}

} // namespace

// Messages of the server link, shown on the controller's snack bar while it exists.
class ControllerMessages : public OperatorMessages
{
public:
    explicit ControllerMessages(std::function<void(QString, SnackBarBackground)> show)
        : show_(std::move(show))
    {}
    void showMessage(QString text, SnackBarBackground background) override
    {
        show_(std::move(text), background);
    }

private:
    std::function<void(QString, SnackBarBackground)> show_;
};

// One submission run. Callers that ask while a run is going on share the next run.
struct HomeController::SubmitRound
{
    bool done = false;
    bool stored = false;
    std::size_t groups = 0;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Holds a plain pointer: the awaiting frame keeps the round alive, and the awaiter is a named
    // local because this compiler may destroy a co_await operand's temporaries twice.
    struct Awaiter
    {
        SubmitRound *round;
        bool await_ready() const noexcept { return round->done; }
        void await_suspend(std::coroutine_handle<> handle) { round->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

class HomeController::Impl
{
public:
    std::shared_ptr<OperatorMessages> messages;
    LocalStorage storage;
    bool attached = true;
    // A settings answer arrived from the server in use.
    bool settingsKnown = false;
    std::shared_ptr<SubmitRound> runningRound;
    std::shared_ptr<SubmitRound> nextRound;
    // Only the answer to the newest attendance-list request is applied.
    std::uint64_t listRequest = 0;
    // Counters of the terminals whose tables are downloading, by device id.
    std::map<QString, vantrel::MemoryReader> counters;
    // The session of the Connect that is running.
    vantrel::SessionPtr connectingSession;
    // What the running Connect downloaded, until its record takes it.
    std::map<QString, std::shared_ptr<const std::vector<vantrel::AttendanceLog>>> downloaded;

    explicit Impl(const HomeControllerOptions &options)
        : storage(options.preferencesFile.isEmpty() ? LocalStorage(options.organization, options.application)
                                                    : LocalStorage(options.preferencesFile))
    {}

    ApiMethods api(const HomeControllerOptions &options) const
    {
        return ApiMethods(messages, options.apiTimeouts);
    }
};

HomeController::HomeController(HomeControllerOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), impl_(std::make_unique<Impl>(options_))
{
    if (!options_.pinger)
        options_.pinger = std::make_shared<vantrel::SystemPinger>();
    QPointer<HomeController> self(this);
    impl_->messages =
        std::make_shared<ControllerMessages>([self](QString text, SnackBarBackground background) {
            if (self)
                self->_showSnackBar(text, background);
        });

    const auto preferences = openPreferences(options_);
    if (!preferences->contains(defaultCommKeyKey))
        preferences->setValue(defaultCommKeyKey, QStringLiteral("0"));
    state_.passwordController = preferences->value(defaultCommKeyKey, QStringLiteral("0")).toString();
}

HomeController::~HomeController()
{
    for (TerminalDevice &device : state_.devices)
        stopDevice(device);
}

void HomeController::update()
{
    Q_EMIT stateChanged();
}

void HomeController::_showSnackBar(const QString &message, SnackBarBackground background)
{
    if (impl_->attached)
        Q_EMIT snackBar(message, background);
}

bool HomeController::debugOn() const
{
    return options_.debug || debugLogEnabled();
}

void HomeController::debug(const std::string &line) const
{
    if (options_.debug)
        options_.debug(line);
    else
        debugLog(line);
}

TerminalDevice *HomeController::findDevice(const QString &deviceId, const vantrel::SessionPtr &session)
{
    for (TerminalDevice &device : state_.devices)
        if (device.id == deviceId && (!session || device.session == session))
            return &device;
    return nullptr;
}

// Cancels the live capture and disconnects in the background; waits for neither.
void HomeController::stopDevice(TerminalDevice &device)
{
    if (device.liveSubscription) {
        device.liveSubscription->cancel();
        device.liveSubscription.reset();
    }
    if (device.session)
        vantrel::TerminalLink::stop(device.session);
}

// ---- Start-up and removal ----

QCoro::Task<> HomeController::initStateMethod()
{
    QPointer<HomeController> self(this);
    for (TerminalDevice &device : state_.devices)
        stopDevice(device);
    state_.devices.clear();
    const QString stored = co_await impl_->storage.getBaseURLData();
    if (!self)
        co_return;
    state_.baseUrl = stored;
    state_.baseUrlController = stored;
    update();
}

void HomeController::attach()
{
    impl_->attached = true;
    [](QPointer<HomeController> self) -> QCoro::Task<> {
        try {
            co_await self->initStateMethod();
        } catch (const std::exception &e) {
            if (self)
                self->debug(std::string("initStateMethod: ") + e.what());
        }
    }(this);
}

void HomeController::detach()
{
    impl_->attached = false;
    for (TerminalDevice &device : state_.devices)
        stopDevice(device);
}

QCoro::Task<> HomeController::settle(std::chrono::milliseconds limit)
{
    QPointer<HomeController> self(this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (self && state_.isConnecting && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
}

// ---- The connection form ----

void HomeController::setDeviceName(const QString &text)
{
    state_.deviceNameController = text;
}

void HomeController::setIpAddress(const QString &text)
{
    state_.ipController = text;
}

void HomeController::setPort(const QString &text)
{
    state_.portController = text;
}

void HomeController::setPassword(const QString &text)
{
    state_.passwordController = text;
}

void HomeController::setUseTcp(bool useTcp)
{
    state_.useTcp = useTcp;
    update();
}

void HomeController::setConnectionForm(const ConnectionForm &form)
{
    state_.deviceNameController = form.deviceName;
    state_.ipController = form.ip;
    state_.portController = form.port;
    state_.passwordController = form.password;
    state_.useTcp = form.useTcp;
    update();
}

void HomeController::setBaseUrlText(const QString &text)
{
    state_.baseUrlController = text;
}

// ---- Connect ----

QCoro::Task<> HomeController::_connectFp()
{
    ConnectionForm form;
    form.deviceName = state_.deviceNameController;
    form.ip = state_.ipController;
    form.port = state_.portController;
    form.password = state_.passwordController;
    form.useTcp = state_.useTcp;
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::connectWith(ConnectionForm form)
{
    setConnectionForm(form);
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::reconnect(QString deviceId)
{
    const TerminalDevice *device = state_.device(deviceId);
    if (!device)
        co_return;
    if (device->isConnected && device->liveSubscription && device->liveSubscription->isActive())
        co_return;
    ConnectionForm form;
    form.deviceName = device->name;
    form.ip = device->ip;
    form.port = QString::number(device->port);
    form.password = device->password;
    form.useTcp = device->useTcp;
    _disconnectFp(deviceId);
    co_await connectRun(std::move(form));
}

QCoro::Task<> HomeController::connectRun(ConnectionForm form)
{
    QPointer<HomeController> self(this);
    if (state_.baseUrl.isEmpty()) {
        _showSnackBar(noBaseUrlText);
        co_return;
    }
    if (state_.device(form.ip)) {
        _showSnackBar(QStringLiteral("Device already connected."));
        co_return;
    }
    if (state_.isConnecting) {
        _showSnackBar(pleaseWaitText);
        co_return;
    }

    state_.isConnecting = true;
    update();
    impl_->connectingSession.reset();

    const QString deviceId = form.ip;
    const Attempt<int> port = attemptNow([&] { return parsePort(form.port); });
    vantrel::SessionPtr session;
    Attempt<bool> connected;
    if (port.ok()) {
        session = vantrel::TerminalSession::create(form.ip, form.password, *port.value, form.useTcp,
                                                   options_.terminalTimeout);
        connected = co_await attempt(vantrel::Connect::connect(session, options_.pinger));
        if (!self)
            co_return;
    }
    if (!impl_->attached) {
        // The screen went while the session opened: nobody is left to serve it.
        if (connected.ok() && *connected.value)
            vantrel::TerminalLink::stop(session);
        state_.isConnecting = false;
        co_return;
    }
    if (!port.ok() || !connected.ok()) {
        state_.isConnecting = false;
        update();
        _showSnackBar(QStringLiteral("Connection failed: ") +
                      QString::fromStdString(port.ok() ? connected.error : port.error));
        co_return;
    }

    // The record names the terminal the session was made for, whatever the form reads now.
    TerminalDevice record(deviceId, form.ip, *port.value, form.password, form.deviceName, *connected.value,
                          session);
    record.useTcp = form.useTcp;
    if (!*connected.value) {
        record.endReason = QString::fromStdString(session->connectFailure);
        state_.devices.push_back(std::move(record));
        state_.isConnecting = false;
        update();
        Q_EMIT connectFinished(deviceId, false);
        co_return;
    }
    state_.devices.push_back(std::move(record));
    impl_->connectingSession = session;

    // Disconnect or Edit may remove the record at any wait; the run then ends quietly.
    const auto removed = [&] { return !self || !findDevice(deviceId, session); };
    std::shared_ptr<LiveSubscription> subscription;
    bool completed = false;
    const Attempt<bool> enabled = co_await attempt(vantrel::Device::enable(session));
    if (removed()) {
        if (!self)
            co_return;
    } else if (!enabled.ok()) {
        _showSnackBar(QStringLiteral("Live capture failed: ") + QString::fromStdString(enabled.error));
        debug("Error starting live capture: " + enabled.error);
        TerminalDevice *device = findDevice(deviceId, session);
        device->isConnected = false;
        device->endReason = QString::fromStdString(enabled.error);
        device->summary.firstSubmissionDone = true;
        Q_EMIT firstSubmissionFinished(deviceId, false);
    } else {
        vantrel::Attendance::LiveCapture::Handlers handlers;
        handlers.punch = [self, deviceId, session](vantrel::AttendanceLog punch) {
            if (self)
                self->onLivePunch(deviceId, session, std::move(punch));
        };
        handlers.error = [self, deviceId, session](std::exception_ptr error) {
            if (self)
                self->onLiveCaptureEnded(deviceId, session, QString::fromStdString(errorText(error)), true);
        };
        handlers.end = [self, deviceId, session] {
            if (self)
                self->onLiveCaptureEnded(deviceId, session, {}, false);
        };
        subscription = std::make_shared<LiveSubscription>(
            vantrel::Attendance::LiveCapture::start(session, std::move(handlers), options_.liveSilence));
        const std::weak_ptr<vantrel::TerminalSession> weakSession = session;
        const QMetaObject::Connection progress =
            connect(session.get(), &vantrel::TerminalSession::transferProgressed, this,
                    [this, deviceId, weakSession](quint32 done, quint32 total) {
                        onTransferProgress(deviceId, weakSession.lock(), done, total);
                    });

        const bool listed = co_await downloadAndSubmit(deviceId, session);
        if (!self)
            co_return;
        disconnect(progress);
        impl_->counters.erase(deviceId);
        if (listed)
            co_await fetchAttendanceSettings();
        if (!removed()) {
            TerminalDevice *device = findDevice(deviceId, session);
            device->progress = {};
            // A capture that already ended has turned the card "Disconnected" and said why.
            if (subscription->isActive()) {
                device->liveSubscription = subscription;
                device->attendances = impl_->downloaded.count(deviceId)
                                          ? impl_->downloaded[deviceId]
                                          : std::make_shared<const std::vector<vantrel::AttendanceLog>>();
                device->isConnected = true;
                completed = true;
            }
            state_.currentPage = 1;
            state_.lastPage = 1;
            update();
        }
    }
    if (!self)
        co_return;
    impl_->downloaded.erase(deviceId);
    if (!completed && subscription)
        subscription->cancel();
    impl_->connectingSession.reset();
    // Without a live capture the session serves nothing more.
    if (!completed)
        vantrel::TerminalLink::stop(session);
    state_.isConnecting = false;
    update();
    if (completed)
        co_await fetchAttendanceList();
    if (self)
        Q_EMIT connectFinished(deviceId, completed);
}

QCoro::Task<bool> HomeController::downloadAndSubmit(QString deviceId, vantrel::SessionPtr session)
{
    QPointer<HomeController> self(this);
    const auto removed = [&] { return !self || !findDevice(deviceId, session); };
    const auto firstSubmission = [&](bool synced) {
        TerminalDevice *device = findDevice(deviceId, session);
        if (device->summary.firstSubmissionDone)
            return;
        device->summary.firstSubmissionDone = true;
        device->summary.synced = synced;
        Q_EMIT firstSubmissionFinished(deviceId, synced);
    };

    co_await fetchUsers();
    if (removed())
        co_return false;
    // Only for the card's progress: without counters the download runs all the same.
    const Attempt<std::optional<vantrel::MemoryReader>> counters =
        co_await attempt(vantrel::Util::readSizes(session));
    if (removed())
        co_return false;
    if (counters.ok() && *counters.value)
        impl_->counters[deviceId] = **counters.value;
    Attempt<std::vector<vantrel::UserInfo>> users = co_await attempt(vantrel::User::get(session));
    if (removed())
        co_return false;
    if (!users.ok()) {
        firstSubmission(false);
        _showSnackBar(QStringLiteral("Error getting user data: ") + QString::fromStdString(users.error));
        update();
        co_return true;
    }

    update();
    std::string step = "reading the terminal's punches";
    std::string failure;
    Attempt<std::vector<vantrel::AttendanceLog>> logs = co_await attempt(vantrel::Attendance::get(session));
    if (removed())
        co_return false;
    if (!logs.ok()) {
        failure = logs.error;
    } else {
        step = "condensing the punches";
        auto downloaded = std::make_shared<const std::vector<vantrel::AttendanceLog>>(std::move(*logs.value));
        TerminalDevice *device = findDevice(deviceId, session);
        device->progress = {};
        const Attempt<std::size_t> records =
            attemptNow([&] { return generateUserAttendance(*downloaded).size(); });
        device->summary.punches = downloaded->size();
        device->summary.dailyRecords = records.value.value_or(0);
        // Every terminal's punches go into the one log; a punch already held is kept once.
        for (const vantrel::AttendanceLog &log : *downloaded)
            state_.attendanceBook.add(log);
        impl_->downloaded[deviceId] = downloaded;
        update();

        step = "submitting the attendance";
        const Attempt<std::shared_ptr<SubmitRound>> round = co_await attempt(submitCoalesced());
        if (removed())
            co_return false;
        if (!round.ok()) {
            failure = round.error;
        } else {
            findDevice(deviceId, session)->summary.groupsPosted += (*round.value)->groups;
            firstSubmission((*round.value)->stored);
        }
    }
    if (!failure.empty()) {
        firstSubmission(false);
        _showSnackBar(QStringLiteral("Something went wrong: ") + QString::fromStdString(failure));
        debug("Error getting attendance: " + failure);
        debug("    at _connectFp while " + step + " (terminal " + deviceId.toStdString() + ")");
        update();
    }

    TerminalDevice *device = findDevice(deviceId, session);
    device->summary.users = users.value->size();
    device->users = std::move(*users.value);
    update();
    co_return true;
}

// ---- Live capture ----

void HomeController::onLivePunch(const QString &deviceId, const vantrel::SessionPtr &session,
                                 vantrel::AttendanceLog punch)
{
    if (!impl_->attached)
        return;
    if (debugOn())
        debug("Live attendance received: " +
              punch.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (state_.attendanceBook.contains(punch))
        return;
    const bool makesRecord = !generateUserAttendance({punch}).empty();
    state_.attendanceBook.add(punch);
    if (TerminalDevice *device = findDevice(deviceId, session))
        ++device->summary.punches;
    update();
    Q_EMIT livePunchAdded(deviceId, punch);
    if (makesRecord)
        submitForLivePunch(deviceId);
}

QCoro::Task<> HomeController::submitForLivePunch(QString deviceId)
{
    QPointer<HomeController> self(this);
    const Attempt<std::shared_ptr<SubmitRound>> round = co_await attempt(submitCoalesced());
    if (!self)
        co_return;
    if (round.ok()) {
        if (TerminalDevice *device = findDevice(deviceId, nullptr))
            device->summary.groupsPosted += (*round.value)->groups;
        co_return;
    }
    debug("Error submitting live attendance: " + round.error);
    _showSnackBar(QStringLiteral("Something went wrong: ") + QString::fromStdString(round.error));
}

void HomeController::onLiveCaptureEnded(const QString &deviceId, const vantrel::SessionPtr &session,
                                        const QString &reason, bool failed)
{
    if (failed)
        debug("Live capture error: " + reason.toStdString());
    else
        debug("Live capture stream closed");
    TerminalDevice *device = findDevice(deviceId, session);
    if (!device)
        return;
    const QString why = failed ? reason : QStringLiteral("the terminal stopped the live capture");
    device->isConnected = false;
    device->liveSubscription.reset();
    device->endReason = why;
    // A running Connect still downloads and posts this terminal's log; it stops the session itself.
    if (impl_->connectingSession != session)
        vantrel::TerminalLink::stop(session);
    update();
    _showSnackBar(QStringLiteral("Live capture failed: ") + why);
    Q_EMIT liveCaptureEnded(deviceId, why);
}

void HomeController::onTransferProgress(const QString &deviceId, const vantrel::SessionPtr &session,
                                        std::uint32_t done, std::uint32_t total)
{
    TerminalDevice *device = session ? findDevice(deviceId, session) : nullptr;
    const auto counters = impl_->counters.find(deviceId);
    if (!device || counters == impl_->counters.end() || total == 0)
        return;
    const DownloadProgress::Table table = tableOf(total, counters->second);
    if (table == DownloadProgress::Table::None)
        return;
    const std::uint64_t records = static_cast<std::uint64_t>(
        table == DownloadProgress::Table::Users ? counters->second.users : counters->second.records);
    DownloadProgress progress{table, records * done / total, records};
    // One redraw per percent is enough for a card.
    const bool visible = progress.table != device->progress.table ||
                         progress.done * 100 / std::max<std::uint64_t>(records, 1) !=
                             device->progress.done * 100 / std::max<std::uint64_t>(records, 1) ||
                         progress.done == records;
    device->progress = progress;
    if (visible)
        update();
}

// ---- Disconnect ----

void HomeController::disconnectPressed(const QString &deviceId)
{
    debug("disconnect button is tapped");
    if (state_.isDisconnecting) {
        _showSnackBar(pleaseWaitText);
        return;
    }
    state_.isDisconnecting = true;
    update();
    debug("disconnect button disconnectMachineMethod is tapped");
    _disconnectFp(deviceId);
    state_.isDisconnecting = false;
    update();
}

void HomeController::_disconnectFp(QString deviceId)
{
    for (TerminalDevice &device : state_.devices)
        if (device.id == deviceId)
            stopDevice(device);
    std::erase_if(state_.devices, [&](const TerminalDevice &device) { return device.id == deviceId; });
    impl_->counters.erase(deviceId);
    update();
}

// ---- Server data ----

QCoro::Task<> HomeController::fetchUsers()
{
    QPointer<HomeController> self(this);
    std::vector<UserDataModel> users = co_await impl_->api(options_).getUserListFromAPIMethod(state_.baseUrl);
    if (!self)
        co_return;
    state_.serverUsers = std::move(users);
    ++state_.serverUsersRevision;
    update();
}

QCoro::Task<> HomeController::fetchAttendanceSettings()
{
    QPointer<HomeController> self(this);
    const QString baseUrl = state_.baseUrl;
    SettingsAnswer answer = co_await impl_->api(options_).getAttendanceSettingsAnswer(baseUrl);
    if (!self)
        co_return;
    // A failed request keeps the settings the server gave last; only the server's own answer
    // replaces them, also with an empty record.
    if (!answer.answered || baseUrl != state_.baseUrl)
        co_return;
    state_.settingResponse = std::move(answer.response);
    const auto &data = state_.settingResponse.data;
    state_.attendanceSetting = data && !data->empty() ? data->front() : SettingDataModel{};
    impl_->settingsKnown = true;
    update();
}

QCoro::Task<> HomeController::fetchAttendanceList()
{
    QPointer<HomeController> self(this);
    const std::uint64_t request = ++impl_->listRequest;
    std::optional<AttendanceListResponseModel> page =
        co_await impl_->api(options_).getAttendanceList(state_.baseUrl, state_.currentPage);
    if (!self || !page || request != impl_->listRequest)
        co_return;
    if (page->data && page->data->data)
        state_.serverAttendances = std::move(*page->data->data);
    else
        state_.serverAttendances.clear();
    state_.lastPage = page->data ? static_cast<int>(page->data->lastPage.value_or(1)) : 1;
    ++state_.serverAttendancesRevision;
    update();
}

QCoro::Task<bool> HomeController::submitMultipleAttendance()
{
    const std::shared_ptr<SubmitRound> round = co_await submitCoalesced();
    co_return round->stored;
}

QCoro::Task<std::shared_ptr<HomeController::SubmitRound>> HomeController::submitCoalesced()
{
    std::shared_ptr<SubmitRound> round;
    if (impl_->runningRound) {
        // One more run after the current one, with the state of that moment, serves every caller
        // that asks meanwhile.
        if (!impl_->nextRound)
            impl_->nextRound = std::make_shared<SubmitRound>();
        round = impl_->nextRound;
    } else {
        round = std::make_shared<SubmitRound>();
        impl_->runningRound = round;
        runRounds(round);
    }
    SubmitRound::Awaiter awaiter{round.get()};
    co_await awaiter;
    if (round->error)
        std::rethrow_exception(round->error);
    co_return round;
}

QCoro::Task<> HomeController::runRounds(std::shared_ptr<SubmitRound> round)
{
    QPointer<HomeController> self(this);
    while (round) {
        const Attempt<std::pair<bool, std::size_t>> outcome = co_await attempt(submitOnce());
        if (outcome.ok()) {
            round->stored = outcome.value->first;
            round->groups = outcome.value->second;
        } else {
            round->error = std::make_exception_ptr(std::runtime_error(outcome.error));
        }
        if (!self)
            co_return;
        round->done = true;
        std::vector<std::coroutine_handle<>> waiters = std::exchange(round->waiters, {});
        round = std::exchange(impl_->nextRound, nullptr);
        impl_->runningRound = round;
        // Resumed from the event loop, never from inside this loop: a waiter runs on through its
        // callers and may drop what this frame still refers to.
        QMetaObject::invokeMethod(
            this,
            [waiters = std::move(waiters)] {
                for (std::coroutine_handle<> waiter : waiters)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<std::pair<bool, std::size_t>> HomeController::submitOnce()
{
    QPointer<HomeController> self(this);
    // Statuses are rated with the server's settings, so they are known before anything is posted.
    if (!impl_->settingsKnown) {
        co_await fetchAttendanceSettings();
        if (!self)
            co_return std::pair{false, std::size_t{0}};
    }
    DebugSink groupingLog;
    if (debugOn())
        groupingLog = [this](std::string_view line) { debug(std::string(line)); };
    // Written straight into the body: every live punch posts the whole log again.
    SubmissionBody body = encodeGroupedAttendance(state_.userAttendanceList(), state_.attendanceSetting,
                                                  state_.serverUsers, groupingLog);
    update();
    // The whole submission as text: by far the costliest line, so built only for a reader.
    if (debugOn())
        debug("submitMultipleAttendance : " + std::string(body.groupsJson()));
    if (body.groups == 0)
        co_return std::pair{true, std::size_t{0}};
    const std::size_t count = body.groups;
    const SubmissionResult result =
        co_await impl_->api(options_).submitAttendanceBody(state_.baseUrl, std::move(body.text));
    if (!self)
        co_return std::pair{false, std::size_t{0}};
    co_await fetchAttendanceList();
    co_return std::pair{result.stored, result.stored ? count : std::size_t{0}};
}

// ---- Buttons of the server data ----

QCoro::Task<> HomeController::attendanceDataRefreshButtonOnPressedMethod()
{
    QPointer<HomeController> self(this);
    if (state_.baseUrl.isEmpty()) {
        _showSnackBar(noBaseUrlText);
        co_return;
    }
    state_.isRefreshing = true;
    update();
    if (state_.selectedTabIndex == 0) {
        co_await fetchUsers();
    } else if (state_.selectedTabIndex == 1) {
        state_.currentPage = 1;
        update();
        co_await fetchAttendanceList();
    }
    if (!self)
        co_return;
    state_.isRefreshing = false;
    update();
}

QCoro::Task<> HomeController::firstButtonOnPressedMethod()
{
    state_.currentPage = 1;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::previousButtonOnPressedMethod()
{
    if (state_.currentPage <= 1)
        co_return;
    --state_.currentPage;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::nextButtonOnPressedMethod()
{
    if (state_.currentPage >= state_.lastPage)
        co_return;
    ++state_.currentPage;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::lastButtonOnPressedMethod()
{
    state_.currentPage = state_.lastPage;
    update();
    co_await fetchAttendanceList();
}

void HomeController::tabChanged(int index)
{
    if (state_.baseUrl.isEmpty()) {
        _showSnackBar(noBaseUrlText);
        return;
    }
    if (index == 0)
        startTask(fetchUsers());
    else if (index == 1)
        startTask(fetchAttendanceList());
    state_.selectedTabIndex = index;
    update();
}

void HomeController::editPressed()
{
    state_.isEditingBaseUrl = true;
    state_.baseUrlController = state_.baseUrl;
    update();
    if (state_.devices.empty())
        return;
    for (TerminalDevice &device : state_.devices)
        stopDevice(device);
    state_.devices.clear();
    impl_->counters.clear();
    update();
}

QCoro::Task<bool> HomeController::saveBaseUrlMethod()
{
    QPointer<HomeController> self(this);
    state_.isSavingBaseUrl = true;
    update();
    const QString text = state_.baseUrlController;
    const int ok = co_await impl_->api(options_).checkBaseURLIsOkOrNot(text);
    if (!self)
        co_return false;
    if (ok != 1) {
        state_.isSavingBaseUrl = false;
        update();
        co_return false;
    }
    co_await impl_->storage.saveBaseURLData(text);
    if (!self)
        co_return false;
    if (text != state_.baseUrl)
        impl_->settingsKnown = false;
    state_.baseUrl = text;
    state_.isEditingBaseUrl = false;
    state_.isSavingBaseUrl = false;
    update();
    co_return true;
}

// ---- Clicks ----

namespace {

QCoro::Task<> watchTask(QPointer<HomeController> self, QCoro::Task<> task,
                        std::function<void(const std::string &)> log)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        if (self)
            log(std::string("Unexpected error: ") + e.what());
    }
}

} // namespace

void HomeController::startTask(QCoro::Task<> task)
{
    watchTask(this, std::move(task), [this](const std::string &line) { debug(line); });
}

void HomeController::connectPressed()
{
    startTask(_connectFp());
}

void HomeController::refreshPressed()
{
    startTask(attendanceDataRefreshButtonOnPressedMethod());
}

void HomeController::firstPressed()
{
    startTask(firstButtonOnPressedMethod());
}

void HomeController::previousPressed()
{
    startTask(previousButtonOnPressedMethod());
}

void HomeController::nextPressed()
{
    startTask(nextButtonOnPressedMethod());
}

void HomeController::lastPressed()
{
    startTask(lastButtonOnPressedMethod());
}

void HomeController::savePressed()
{
    [](QPointer<HomeController> self) -> QCoro::Task<> {
        try {
            co_await self->saveBaseUrlMethod();
        } catch (const std::exception &e) {
            if (self)
                self->debug(std::string("Save: ") + e.what());
        }
    }(this);
}

} // namespace rollmere
