#include "app/controller/home_controller.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <QPointer>

#include "app/controller/default_comm_key.h"
#include "common/debug_log.h"

namespace rollmere {

namespace {

const QString noBaseUrlText = QStringLiteral("PLease save base URL first");
const QString pleaseWaitText = QStringLiteral("Please wait..");
const QString typeKeyText = QStringLiteral("Type it and press Reconnect.");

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

AttendanceSyncOptions syncOptions(const HomeControllerOptions &options)
{
    AttendanceSyncOptions o;
    o.preferencesFile = options.preferencesFile;
    o.organization = options.organization;
    o.application = options.application;
    o.apiTimeouts = options.apiTimeouts;
    o.serverAccess = options.serverAccess;
    o.debug = options.debug;
    return o;
}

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

HomeController::HomeController(HomeControllerOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), sync_(syncOptions(options_), state_),
      remembered_(options_.preferencesFile, options_.organization, options_.application)
{
    if (!options_.pinger)
        options_.pinger = std::make_shared<vantrel::SystemPinger>();
    state_.passwordController =
        storedDefaultCommKey(options_.preferencesFile, options_.organization, options_.application);

    connect(&sync_, &AttendanceSync::operatorMessage, this,
            [this](const QString &text, SnackBarBackground background) { showMessage(text, background); });
    connect(&sync_, &AttendanceSync::terminalsChanged, this, &HomeController::renderCards);
    connect(&sync_.browser(), &ServerBrowser::changed, this, &HomeController::update);
    connect(&sync_.submissions(), &SubmissionQueue::changed, this, &HomeController::update);
}

HomeController::~HomeController()
{
    sync_.stopTerminals();
}

void HomeController::update()
{
    Q_EMIT stateChanged();
}

void HomeController::showMessage(const QString &message, SnackBarBackground background)
{
    if (attached_)
        Q_EMIT snackBar(message, background);
}

void HomeController::debug(const std::string &line) const
{
    if (options_.debug)
        options_.debug(line);
    else
        debugLog(line);
}

void HomeController::renderCards()
{
    state_.devices.clear();
    for (const TerminalConnection *t : sync_.terminals()) {
        // A terminal gets its card once its first attempt knows whether the session opened.
        if (t->status() == ConnectionStatus::Opening || t->stopped())
            continue;
        TerminalCard card;
        card.id = t->id();
        card.name = t->settings().name;
        card.ip = t->settings().host;
        card.port = t->settings().port;
        card.useTcp = t->settings().useTcp;
        card.status = t->status();
        card.isConnected = t->status() == ConnectionStatus::Connected;
        card.reason = t->reason();
        card.endReason = card.isConnected ? QString() : t->reasonText();
        card.nextAttempt = t->nextAttempt();
        card.progress = t->progress();
        card.summary = t->summary();
        card.users = t->users().size();
        card.needsCommKey = card.reason == ConnectionReason::Refused;
        state_.devices.push_back(std::move(card));
    }
    for (const KeyRequest &request : keyRequests_) {
        if (state_.device(request.terminal.address))
            continue;
        TerminalCard card;
        card.id = request.terminal.address;
        card.name = request.terminal.name;
        card.ip = request.terminal.address;
        card.port = request.terminal.port;
        card.useTcp = request.terminal.useTcp;
        card.status = ConnectionStatus::Disconnected;
        card.endReason = request.why;
        card.needsCommKey = true;
        state_.devices.push_back(std::move(card));
    }
    update();
}

// ---- Start-up and removal ----

QCoro::Task<> HomeController::loadStoredSettings()
{
    QPointer<HomeController> self(this);
    sync_.removeTerminals();
    keyRequests_.clear();
    const QString stored = co_await sync_.address().loadStored();
    if (!self)
        co_return;
    state_.baseUrl = stored;
    state_.baseUrlController = stored;
    update();
}

QCoro::Task<> HomeController::connectRememberedTerminals()
{
    QPointer<HomeController> self(this);
    if (!remembered_.connectAtStart())
        co_return;
    const std::vector<RememberedTerminal> terminals = remembered_.load();
    if (terminals.empty())
        co_return;
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        co_return;
    }
    std::vector<QCoro::Task<>> attempts;
    for (const RememberedTerminal &terminal : terminals) {
        // The operator may have connected or removed it meanwhile.
        if (sync_.terminal(terminal.address) || !remembered_.contains(terminal.address))
            continue;
        SecretLookup key;
        if (options_.secretStore) {
            key = co_await options_.secretStore->read(terminal.address);
            if (!self)
                co_return;
        } else {
            key.outcome = SecretLookup::Outcome::Unavailable;
            key.error = QStringLiteral("no secret store");
        }
        if (key.outcome != SecretLookup::Outcome::Found) {
            const QString why =
                key.outcome == SecretLookup::Outcome::Missing
                    ? QStringLiteral("The comm key was not kept. ")
                    : QStringLiteral("The comm key could not be read (") + key.error + QStringLiteral("). ");
            keyRequests_.push_back({terminal, why + typeKeyText});
            renderCards();
            continue;
        }
        ConnectionForm form;
        form.deviceName = terminal.name;
        form.ip = terminal.address;
        form.port = QString::number(terminal.port);
        form.password = key.secret;
        form.useTcp = terminal.useTcp;
        // Started now, not awaited: a terminal that does not answer holds up no other.
        attempts.push_back(connectRun(std::move(form), true, true));
    }
    for (QCoro::Task<> &attempt : attempts)
        co_await std::move(attempt);
}

void HomeController::attach()
{
    attached_ = true;
    for (const QString &message : std::exchange(options_.startMessages, {}))
        showMessage(message);
    startTask([](QPointer<HomeController> self) -> QCoro::Task<> {
        co_await self->loadStoredSettings();
        if (self)
            co_await self->connectRememberedTerminals();
    }(this));
}

void HomeController::detach()
{
    attached_ = false;
    sync_.stopTerminals();
}

QCoro::Task<> HomeController::shutdown(std::chrono::milliseconds limit)
{
    detach();
    co_await sync_.shutdown(limit);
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

QCoro::Task<> HomeController::connectTerminal()
{
    ConnectionForm form;
    form.deviceName = state_.deviceNameController;
    form.ip = state_.ipController;
    form.port = state_.portController;
    form.password = state_.passwordController;
    form.useTcp = state_.useTcp;
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::connectTerminal(ConnectionForm form)
{
    setConnectionForm(form);
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::reconnectTerminal(QString deviceId)
{
    return reconnectWith(std::move(deviceId), {});
}

QCoro::Task<> HomeController::reconnectWith(QString deviceId, QString commKey)
{
    const TerminalConnection *terminal = sync_.terminal(deviceId);
    if (!terminal)
        co_return;
    // Checked before the terminal goes, so a refused Connect never loses its card.
    if (state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }
    ConnectionForm form;
    form.deviceName = terminal->settings().name;
    form.ip = terminal->settings().host;
    form.port = QString::number(terminal->settings().port);
    form.password = commKey.isEmpty() ? terminal->settings().commKey : commKey;
    form.useTcp = terminal->settings().useTcp;
    sync_.removeTerminal(deviceId);
    co_await connectRun(std::move(form), remembered_.contains(deviceId));
}

QCoro::Task<> HomeController::connectWithCommKey(QString deviceId, QString commKey)
{
    QPointer<HomeController> self(this);
    const auto request = std::find_if(keyRequests_.begin(), keyRequests_.end(),
                                      [&](const KeyRequest &r) { return r.terminal.address == deviceId; });
    const TerminalCard *card = state_.device(deviceId);
    if (!card)
        co_return;
    if (commKey.isEmpty()) {
        showMessage(QStringLiteral("Type the comm key of ") + card->name + QStringLiteral(" (") + deviceId +
                    QStringLiteral(") on its card first."));
        co_return;
    }
    if (request == keyRequests_.end()) {
        co_await reconnectWith(deviceId, commKey);
        co_return;
    }
    if (state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }
    ConnectionForm form;
    form.deviceName = request->terminal.name;
    form.ip = request->terminal.address;
    form.port = QString::number(request->terminal.port);
    form.password = commKey;
    form.useTcp = request->terminal.useTcp;
    // The card stays until the terminal's own card replaces it.
    co_await connectRun(std::move(form), true);
}

void HomeController::watch(TerminalConnection *connection)
{
    const QString id = connection->id();
    connect(connection, &TerminalConnection::captureLost, this,
            [this, id](ConnectionReason, const QString &text) {
                showMessage(QStringLiteral("Live capture failed: ") + text);
                Q_EMIT liveCaptureEnded(id, text);
            });
    connect(connection, &TerminalConnection::liveSubmissionFailed, this,
            [this](const QString &text) { showMessage(QStringLiteral("Something went wrong: ") + text); });
    connect(connection, &TerminalConnection::livePunchAdded, this,
            [this, id](const vantrel::AttendanceLog &punch) { Q_EMIT livePunchAdded(id, punch); });
}

QCoro::Task<> HomeController::connectRun(ConnectionForm form, bool remembered, bool atStart)
{
    QPointer<HomeController> self(this);
    // " 192.168.0.5" is the same terminal as "192.168.0.5".
    form.ip = form.ip.trimmed();
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        co_return;
    }
    if (sync_.terminal(form.ip)) {
        showMessage(QStringLiteral("Device already connected."));
        co_return;
    }
    // The terminals connected at start do not take the operator's one Connect at a time.
    const bool exclusive = !atStart;
    if (exclusive && state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }

    if (exclusive) {
        state_.isConnecting = true;
        update();
    }
    TerminalSettings settings;
    settings.name = form.deviceName;
    settings.host = form.ip;
    settings.commKey = form.password;
    settings.useTcp = form.useTcp;
    try {
        settings.port = parsePort(form.port);
    } catch (const std::exception &e) {
        if (exclusive)
            state_.isConnecting = false;
        update();
        showMessage(QStringLiteral("Connection failed: ") + QString::fromStdString(e.what()));
        co_return;
    }

    ConnectionPolicy policy;
    policy.pinger = options_.pinger;
    policy.terminalTimeout = options_.terminalTimeout;
    policy.liveSilence = options_.liveSilence;
    policy.reconcileEvery = options_.reconcileEvery;
    policy.retryFirst = options_.retryFirst;
    policy.retryMax = options_.retryMax;
    policy.retryFirstAttempt = remembered;
    const QString deviceId = settings.host;
    const TerminalSettings made = settings;
    QPointer<TerminalConnection> connection = sync_.addTerminal(std::move(settings), policy);
    watch(connection);
    const AttemptReport report = co_await connection->connectAndSync();
    if (!self)
        co_return;
    if (exclusive)
        state_.isConnecting = false;
    if (report.stopped) {
        // Disconnect, Edit or the screen's removal came first; the terminal has been stopped.
        if (connection && sync_.terminal(deviceId) == connection && connection->stopped())
            sync_.removeTerminal(deviceId);
        update();
        co_return;
    }
    const bool triedAgain =
        remembered && connection && connection->status() == ConnectionStatus::Reconnecting;
    if (!report.opened && !report.refused && !triedAgain) {
        // Never reached: no card, the operator sees why.
        sync_.removeTerminal(deviceId);
        update();
        showMessage(QStringLiteral("Connection failed: ") + QString::fromStdString(report.error));
        co_return;
    }
    std::erase_if(keyRequests_, [&](const KeyRequest &r) { return r.terminal.address == deviceId; });
    if (!report.usersError.empty())
        showMessage(QStringLiteral("Error getting user data: ") + QString::fromStdString(report.usersError));
    if (!report.attendanceError.empty()) {
        showMessage(QStringLiteral("Something went wrong: ") +
                    QString::fromStdString(report.attendanceError));
        debug("Error getting attendance: " + report.attendanceError);
        debug("    at connectTerminal while " + report.attendanceStep + " (terminal " +
              deviceId.toStdString() + ")");
    }
    renderCards();
    co_await rememberTerminal(made);
    if (!self)
        co_return;
    if (report.opened) {
        // The page indicator starts again at 1 of 1 until the list that follows arrives.
        state_.currentPage = 1;
        state_.lastPage = 1;
        update();
        co_await sync_.browser().fetchAttendanceList();
        if (!self)
            co_return;
    }
    Q_EMIT connectFinished(deviceId, report.capturing);
}

// ---- Disconnect ----

void HomeController::requestDisconnect(const QString &deviceId)
{
    debug("disconnect button is tapped");
    if (state_.isDisconnecting) {
        showMessage(pleaseWaitText);
        return;
    }
    state_.isDisconnecting = true;
    update();
    debug("disconnect button disconnectMachineMethod is tapped");
    disconnectTerminal(deviceId);
    state_.isDisconnecting = false;
    update();
}

void HomeController::disconnectTerminal(QString deviceId)
{
    sync_.removeTerminal(deviceId);
    std::erase_if(keyRequests_, [&](const KeyRequest &r) { return r.terminal.address == deviceId; });
    remembered_.forget(deviceId);
    if (options_.secretStore)
        startTask(options_.secretStore->remove(deviceId));
    renderCards();
}

void HomeController::requestReconnect(const QString &deviceId, const QString &commKey)
{
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        return;
    }
    const TerminalCard *card = state_.device(deviceId);
    if (!card || card->isConnected)
        return;
    if (card->needsCommKey && !commKey.isEmpty()) {
        startTask(connectWithCommKey(deviceId, commKey));
        return;
    }
    TerminalConnection *terminal = sync_.terminal(deviceId);
    if (!terminal) {
        // A remembered terminal waiting for its key: nothing to connect it with yet.
        startTask(connectWithCommKey(deviceId, commKey));
        return;
    }
    if (terminal->status() == ConnectionStatus::Reconnecting)
        terminal->retryNow();
    else
        startTask(reconnectTerminal(deviceId));
}

QCoro::Task<> HomeController::rememberTerminal(TerminalSettings settings)
{
    QPointer<HomeController> self(this);
    remembered_.remember({settings.name, settings.host, settings.port, settings.useTcp});
    // Without a store there is nothing to report now: the card asks for the key at the next start.
    if (!options_.secretStore)
        co_return;
    const QString error = co_await options_.secretStore->write(settings.host, settings.commKey);
    if (self && !error.isEmpty())
        showMessage(QStringLiteral("The comm key of ") + settings.host + QStringLiteral(" is not kept (") +
                    error + QStringLiteral("). Its card will ask for it at the next start."));
}

// ---- Server data ----

QCoro::Task<> HomeController::fetchUsers()
{
    return sync_.browser().fetchUsers();
}

QCoro::Task<> HomeController::fetchAttendanceSettings()
{
    return sync_.browser().fetchAttendanceSettings();
}

QCoro::Task<> HomeController::fetchAttendanceList()
{
    return sync_.browser().fetchAttendanceList();
}

QCoro::Task<bool> HomeController::submitAttendance()
{
    const SubmissionOutcome outcome = co_await sync_.submissions().submitEverything();
    co_return outcome.stored;
}

// ---- The server data's buttons ----

QCoro::Task<> HomeController::refreshTab()
{
    QPointer<HomeController> self(this);
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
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

QCoro::Task<> HomeController::showFirstPage()
{
    state_.currentPage = 1;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::showPreviousPage()
{
    if (state_.currentPage <= 1)
        co_return;
    --state_.currentPage;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::showNextPage()
{
    if (state_.currentPage >= state_.lastPage)
        co_return;
    ++state_.currentPage;
    update();
    co_await fetchAttendanceList();
}

QCoro::Task<> HomeController::showLastPage()
{
    state_.currentPage = state_.lastPage;
    update();
    co_await fetchAttendanceList();
}

void HomeController::selectTab(int index)
{
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        return;
    }
    if (index == 0)
        startTask(fetchUsers());
    else if (index == 1)
        startTask(fetchAttendanceList());
    state_.selectedTabIndex = index;
    update();
}

void HomeController::editBaseUrl()
{
    state_.isEditingBaseUrl = true;
    state_.baseUrlController = state_.baseUrl;
    update();
    sync_.removeTerminals();
}

QCoro::Task<bool> HomeController::saveBaseUrl()
{
    QPointer<HomeController> self(this);
    state_.isSavingBaseUrl = true;
    update();
    const bool adopted = co_await sync_.address().checkAndStore(state_.baseUrlController);
    if (!self)
        co_return false;
    if (adopted) {
        state_.baseUrl = sync_.address().baseUrl();
        state_.isEditingBaseUrl = false;
    }
    state_.isSavingBaseUrl = false;
    update();
    co_return adopted;
}

// ---- The operator's actions ----

void HomeController::startTask(QCoro::Task<> task)
{
    watchTask(this, std::move(task), [this](const std::string &line) { debug(line); });
}

void HomeController::startConnect()
{
    startTask(connectTerminal());
}

void HomeController::startRefresh()
{
    startTask(refreshTab());
}

void HomeController::startFirstPage()
{
    startTask(showFirstPage());
}

void HomeController::startPreviousPage()
{
    startTask(showPreviousPage());
}

void HomeController::startNextPage()
{
    startTask(showNextPage());
}

void HomeController::startLastPage()
{
    startTask(showLastPage());
}

void HomeController::startSave()
{
    [](QPointer<HomeController> self) -> QCoro::Task<> {
        try {
            co_await self->saveBaseUrl();
        } catch (const std::exception &e) {
            if (self)
                self->debug(std::string("Save: ") + e.what());
        }
    }(this);
}

} // namespace rollmere
