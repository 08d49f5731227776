#include "app/controller/home_controller.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <QHostAddress>
#include <QPointer>

#include "app/controller/default_comm_key.h"
#include "app/controller/operator_wording.h"
#include "app/services/http_exchange.h"
#include "common/debug_log.h"
#include "vantrel/codec/comm_key.h"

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
    // 70000 and 0 convert to an int and are turned away here; "80a" or an empty field has already
    // failed above, while " 80 " passes because of the trim.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("Invalid port " + std::to_string(port) + ": outside 1 to 65535");
    return port;
}

// "Connection failed: " and why `key` is no comm key; nothing for a key, or for none (empty).
std::optional<QString> commKeyRefusal(const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    const auto problem = vantrel::Util::commKeyProblem(key.toStdString());
    if (!problem)
        return std::nullopt;
    return QStringLiteral("Connection failed: ") + QString::fromStdString(*problem);
}

TerminalSettings settingsOf(const RememberedTerminal &terminal, QString commKey)
{
    return TerminalSettings{terminal.name, terminal.address, terminal.port, std::move(commKey),
                            terminal.useTcp};
}

ConnectionForm formOf(const TerminalSettings &settings)
{
    ConnectionForm form;
    form.terminalName = settings.name;
    form.address = settings.host;
    form.port = QString::number(settings.port);
    form.commKey = settings.commKey;
    form.useTcp = settings.useTcp;
    return form;
}

// The attempt ended before a session opened.
bool neverOpened(AttemptEnd end)
{
    return end == AttemptEnd::Unreachable || end == AttemptEnd::NoAnswer || end == AttemptEnd::RefusedKey ||
           end == AttemptEnd::SessionRefused;
}

// Awaits a task nobody else waits for, so that its exception ends as a debug line. The arguments
// are taken by value and live in the coroutine's frame until the task ends.
QCoro::Task<> watchTask(QPointer<HomeController> self, QCoro::Task<> task,
                        std::function<void(const std::string &)> log)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        // The log function holds a bare pointer to the controller, so it may be called only while
        // self is set.
        if (self)
            log(std::string("Unexpected error: ") + e.what());
    }
}

} // namespace

HomeController::HomeController(HomeControllerOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)), sync_(options_.sync, state_),
      remembered_(options_.sync.preferences)
{
    // One ping program serves every terminal.
    if (!options_.terminals.pinger)
        options_.terminals.pinger = std::make_shared<vantrel::SystemPinger>();
    // A preferences file that cannot be used is read as empty and never written: said at start.
    if (const QString problem = options_.sync.preferences.problem(); !problem.isEmpty())
        options_.startMessages.prepend(QStringLiteral("The preferences cannot be kept in ") + problem +
                                       QStringLiteral(". Nothing is remembered for the next start."));
    state_.commKeyText = storedDefaultCommKey(options_.sync.preferences);

    connect(&sync_.browser(), &ServerBrowser::requestFailed, this,
            [this](ServerRequest request, const RequestFailure &failure, std::chrono::milliseconds retryIn) {
                showMessage(serverRequestFailureText(request, failure, retryIn), MessageKind::Error);
            });
    connect(&sync_, &AttendanceSync::terminalsChanged, this, &HomeController::renderCards);
    connect(&sync_.browser(), &ServerBrowser::changed, this, &HomeController::renderCards);
    connect(&sync_.submissions(), &SubmissionQueue::changed, this, &HomeController::renderCards);
    // The page on show follows what was stored; a Connect asks for it once it ends.
    connect(&sync_.submissions(), &SubmissionQueue::submitted, this,
            [this](const SubmissionOutcome &outcome) {
                if (outcome.bodies > 0 && !state_.isConnecting && attached_)
                    startTask(fetchAttendanceList());
            });
    // A punch that waits too long turns the cards' words without any other change.
    healthTimer_.setInterval(std::chrono::seconds(5));
    connect(&healthTimer_, &QTimer::timeout, this, [this] {
        if (!state_.terminals.empty() && sync_.submissions().oldestWaiting())
            renderCards();
    });
    healthTimer_.start();
}

HomeController::~HomeController()
{
    sync_.stopTerminals();
}

void HomeController::emitStateChanged()
{
    Q_EMIT stateChanged();
}

void HomeController::showMessage(const QString &text, MessageKind kind, const QString &terminalId)
{
    if (!attached_)
        return;
    state_.message = HomeMessage{kind, text, terminalId, state_.message.number + 1};
    if (!terminalId.isEmpty())
        lastMessageAbout_[terminalId] = state_.message;
    Q_EMIT messageShown(state_.message);
    emitStateChanged();
}

void HomeController::debug(const std::string &line) const
{
    if (options_.sync.debug)
        options_.sync.debug(line);
    else
        debugLog(line);
}

void HomeController::renderCards()
{
    const ServerHealth health = sync_.serverHealth();
    state_.terminals.clear();
    for (const TerminalConnection *t : sync_.terminals()) {
        // A terminal gets its card once its first attempt knows whether the session opened.
        if (t->status() == ConnectionStatus::Opening || t->stopped())
            continue;
        TerminalCardState card;
        static_cast<TerminalSnapshot &>(card) = t->snapshot();
        card.id = t->id();
        card.needsCommKey = card.reason == ConnectionReason::Refused;
        // What the server lacks of this terminal's punches: every card says the server's trouble,
        // and the users of its own punches that the server does not know.
        ServerHealth own = health;
        own.recordsHeldBack = card.recordsHeldBack;
        own.unknownUsers = card.unknownUsers;
        own.recordsAwaitingServer = card.recordsAwaitingServer;
        const QString trouble = serverHealthText(own, sync_.punchWaitLimit());
        if (card.connected() && !trouble.isEmpty())
            card.reason = ConnectionReason::ServerProblem;
        const TerminalStateWords words = terminalStateWords(card, trouble);
        card.reasonText = words.reason;
        card.nextStepText = words.nextStep;
        state_.terminals.push_back(std::move(card));
    }
    for (const KeyRequest &request : keyRequests_) {
        if (state_.terminal(request.terminal.address))
            continue;
        TerminalCardState card;
        card.id = request.terminal.address;
        card.name = request.terminal.name;
        card.host = request.terminal.address;
        card.port = request.terminal.port;
        card.useTcp = request.terminal.useTcp;
        card.status = ConnectionStatus::Disconnected;
        card.reasonText = request.why;
        card.needsCommKey = true;
        state_.terminals.push_back(std::move(card));
    }
    emitStateChanged();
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
    state_.baseUrlText = stored;
    emitStateChanged();
    // The server's users fill the users tab, and records are joined with them: without an answer,
    // every record would wait for the users request of the first Connect.
    if (!stored.isEmpty())
        startTask([](QPointer<HomeController> self) -> QCoro::Task<> {
            if (self)
                co_await self->sync_.browser().fetchUsers();
        }(this));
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
        // The operator may have connected or removed it meanwhile, or its card asks for its key.
        const bool asksForKey =
            std::any_of(keyRequests_.begin(), keyRequests_.end(),
                        [&](const KeyRequest &r) { return r.terminal.address == terminal.address; });
        if (sync_.terminal(terminal.address) || !remembered_.contains(terminal.address) || asksForKey)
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
        // Started now, not awaited: a terminal that does not answer holds up no other.
        attempts.push_back(connectRun(formOf(settingsOf(terminal, key.secret)), true, false));
    }
    for (QCoro::Task<> &attempt : attempts)
        co_await std::move(attempt);
}

void HomeController::attach()
{
    attached_ = true;
    for (const QString &message : std::exchange(options_.startMessages, {}))
        showMessage(message, MessageKind::Error);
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
    stoppedForEdit_.clear();
    co_await sync_.shutdown(limit);
}

// ---- The connection form ----

void HomeController::setTerminalName(const QString &text)
{
    state_.terminalNameText = text;
}

void HomeController::setIpAddress(const QString &text)
{
    state_.addressText = text;
}

void HomeController::setPort(const QString &text)
{
    state_.portText = text;
}

void HomeController::setCommKey(const QString &text)
{
    state_.commKeyText = text;
}

void HomeController::setUseTcp(bool useTcp)
{
    state_.useTcp = useTcp;
    emitStateChanged();
}

void HomeController::setConnectionForm(const ConnectionForm &form)
{
    state_.terminalNameText = form.terminalName;
    state_.addressText = form.address;
    state_.portText = form.port;
    state_.commKeyText = form.commKey;
    state_.useTcp = form.useTcp;
    emitStateChanged();
}

void HomeController::setBaseUrlText(const QString &text)
{
    state_.baseUrlText = text;
}

// ---- Connect ----

QCoro::Task<> HomeController::connectTerminal()
{
    ConnectionForm form;
    form.terminalName = state_.terminalNameText;
    form.address = state_.addressText;
    form.port = state_.portText;
    form.commKey = state_.commKeyText;
    form.useTcp = state_.useTcp;
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::connectTerminal(ConnectionForm form)
{
    setConnectionForm(form);
    return connectRun(std::move(form));
}

QCoro::Task<> HomeController::reconnectTerminal(QString terminalId)
{
    return reconnectWith(std::move(terminalId), {});
}

QCoro::Task<> HomeController::reconnectWith(QString terminalId, QString commKey)
{
    const TerminalConnection *terminal = sync_.terminal(terminalId);
    if (!terminal)
        co_return;
    // Checked before the terminal goes, so a refused Connect never loses its card.
    if (state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }
    ConnectionForm form = formOf(terminal->settings());
    if (!commKey.isEmpty())
        form.commKey = commKey;
    if (const auto refusal = commKeyRefusal(form.commKey)) {
        showMessage(*refusal, MessageKind::Error, terminalId);
        co_return;
    }
    // The terminal comes back where its card was.
    const std::optional<std::size_t> position = sync_.removeTerminal(terminalId);
    co_await connectRun(std::move(form), remembered_.contains(terminalId), true, position);
}

QCoro::Task<> HomeController::connectWithCommKey(QString terminalId, QString commKey)
{
    QPointer<HomeController> self(this);
    const auto request = std::find_if(keyRequests_.begin(), keyRequests_.end(),
                                      [&](const KeyRequest &r) { return r.terminal.address == terminalId; });
    const TerminalCardState *card = state_.terminal(terminalId);
    if (!card)
        co_return;
    if (commKey.isEmpty()) {
        showMessage(QStringLiteral("Type the comm key of ") + card->name + QStringLiteral(" (") + terminalId +
                        QStringLiteral(") on its card first."),
                    MessageKind::Info, terminalId);
        co_return;
    }
    if (request == keyRequests_.end()) {
        co_await reconnectWith(terminalId, commKey);
        co_return;
    }
    if (state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }
    // The card stays until the terminal's own card replaces it.
    co_await connectRun(formOf(settingsOf(request->terminal, commKey)), true);
}

void HomeController::watch(TerminalConnection *connection)
{
    const QString id = connection->id();
    connect(connection, &TerminalConnection::captureLost, this,
            [this, id](ConnectionReason, const QString &detail) {
                showMessage(captureLostText(detail), MessageKind::Error, id);
                Q_EMIT liveCaptureEnded(id, detail);
            });
    connect(connection, &TerminalConnection::livePunchSubmitted, this,
            [this, id](const vantrel::AttendanceLog &, const SubmissionOutcome &outcome) {
                if (const QString text = liveSubmissionFailureText(outcome); !text.isEmpty())
                    showMessage(text, MessageKind::Error, id);
            });
    connect(connection, &TerminalConnection::livePunchAdded, this,
            [this, id](const vantrel::AttendanceLog &punch) { Q_EMIT livePunchAdded(id, punch); });
    // What was said of the terminal's trouble no longer holds once it is connected again.
    connect(connection, &TerminalConnection::statusChanged, this,
            [this, id](ConnectionStatus status, ConnectionReason, const QString &) {
                if (status == ConnectionStatus::Connected && attached_)
                    Q_EMIT messagesWithdrawn(id);
            });
}

QCoro::Task<> HomeController::connectRun(ConnectionForm form, bool remembered, bool exclusive,
                                         std::optional<std::size_t> position)
{
    QPointer<HomeController> self(this);
    // " 192.168.0.5" is the same terminal as "192.168.0.5", and "127.1" the one at "127.0.0.1": an
    // address in any form is kept as its dotted quad, which the ping and every line take.
    form.address = form.address.trimmed();
    if (QHostAddress ipv4; ipv4.setAddress(form.address) && ipv4.protocol() == QAbstractSocket::IPv4Protocol)
        form.address = ipv4.toString();
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        co_return;
    }
    if (sync_.terminal(form.address)) {
        showMessage(QStringLiteral("Device already connected."), MessageKind::Info, form.address);
        co_return;
    }
    if (exclusive && state_.isConnecting) {
        showMessage(pleaseWaitText);
        co_return;
    }
    if (const auto refusal = commKeyRefusal(form.commKey)) {
        showMessage(*refusal, MessageKind::Error, form.address);
        co_return;
    }

    if (exclusive) {
        state_.isConnecting = true;
        emitStateChanged();
    }
    TerminalSettings settings;
    settings.name = form.terminalName;
    settings.host = form.address;
    settings.commKey = form.commKey;
    settings.useTcp = form.useTcp;
    try {
        settings.port = parsePort(form.port);
    } catch (const std::exception &e) {
        if (exclusive)
            state_.isConnecting = false;
        emitStateChanged();
        showMessage(QStringLiteral("Connection failed: ") + QString::fromStdString(e.what()),
                    MessageKind::Error);
        co_return;
    }

    ConnectionPolicy policy = options_.terminals;
    policy.retryFirstAttempt = remembered;
    const QString terminalId = settings.host;
    const TerminalSettings made = settings;
    QPointer<TerminalConnection> connection = sync_.addTerminal(std::move(settings), policy, position);
    watch(connection);
    const std::uint64_t messagesBefore = state_.message.number;
    const AttemptOutcome outcome = co_await connection->connectAndSync();
    if (!self)
        co_return;
    if (exclusive)
        state_.isConnecting = false;
    if (outcome.end == AttemptEnd::Stopped) {
        // Disconnect, Edit or the screen's removal came first; the terminal has been stopped.
        if (connection && sync_.terminal(terminalId) == connection && connection->stopped())
            sync_.removeTerminal(terminalId);
        emitStateChanged();
        co_return;
    }
    const bool triedAgain =
        remembered && connection && connection->status() == ConnectionStatus::Reconnecting;
    if (outcome.end == AttemptEnd::Unreachable && !triedAgain) {
        // Never reached: no card, the operator sees why.
        sync_.removeTerminal(terminalId);
        emitStateChanged();
        showMessage(attemptText(outcome), MessageKind::Error);
        co_return;
    }
    std::erase_if(keyRequests_, [&](const KeyRequest &r) { return r.terminal.address == terminalId; });
    renderCards();
    // What went wrong is said about the card: for the operator's own Connect whatever it was, for
    // the terminals connected beside it what their card does not show. A failed users or settings
    // request was said when it failed, a lost capture when it was lost.
    QString text = attemptText(outcome);
    // A Connect that got its card but no session is said as the card says it, for an office; the
    // terminal link's own words are the card's detail, in its tooltip.
    if (const TerminalCardState *card = state_.terminal(terminalId); card && neverOpened(outcome.end))
        text = card->name + QStringLiteral(": ") + card->reasonText;
    const auto said = lastMessageAbout_.find(terminalId);
    const bool saidMeanwhile =
        said != lastMessageAbout_.end() && said->second.number > messagesBefore && said->second.text == text;
    const bool serverRequestFailed =
        outcome.end == AttemptEnd::ServerProblem &&
        (outcome.step == AttemptStep::UsersRequest || outcome.step == AttemptStep::SettingsRequest);
    const bool readOrPostFailed = outcome.end == AttemptEnd::TerminalReadFailed ||
                                  (outcome.end == AttemptEnd::ServerProblem && !serverRequestFailed);
    if ((exclusive || readOrPostFailed) && !outcome.synced() && !saidMeanwhile && !serverRequestFailed)
        showMessage(text, MessageKind::Error, terminalId);
    if (readOrPostFailed) {
        if (outcome.step != AttemptStep::ReadingUsers) {
            debug("Error getting attendance: " + outcome.detail);
            debug("    at connectTerminal while " + attemptStepText(outcome.step) + " (terminal " +
                  terminalId.toStdString() + ")");
        }
    }
    co_await rememberTerminal(made);
    if (!self)
        co_return;
    if (!neverOpened(outcome.end)) {
        co_await sync_.browser().fetchAttendancePage(1);
        if (!self)
            co_return;
    }
    Q_EMIT connectFinished(terminalId, outcome.connected);
}

// ---- Disconnect ----

void HomeController::requestDisconnect(const QString &terminalId)
{
    debug("disconnect button is tapped");
    if (state_.isDisconnecting) {
        showMessage(pleaseWaitText);
        return;
    }
    state_.isDisconnecting = true;
    emitStateChanged();
    debug("disconnect button disconnectMachineMethod is tapped");
    disconnectTerminal(terminalId);
    state_.isDisconnecting = false;
    emitStateChanged();
}

void HomeController::disconnectTerminal(QString terminalId)
{
    sync_.removeTerminal(terminalId);
    if (attached_)
        Q_EMIT messagesWithdrawn(terminalId);
    std::erase_if(keyRequests_, [&](const KeyRequest &r) { return r.terminal.address == terminalId; });
    std::erase_if(stoppedForEdit_, [&](const TerminalSettings &t) { return t.host == terminalId; });
    lastMessageAbout_.erase(terminalId);
    remembered_.forget(terminalId);
    if (options_.secretStore)
        startTask(options_.secretStore->remove(terminalId));
    renderCards();
}

void HomeController::requestReconnect(const QString &terminalId, const QString &commKey)
{
    if (state_.baseUrl.isEmpty()) {
        showMessage(noBaseUrlText);
        return;
    }
    const TerminalCardState *card = state_.terminal(terminalId);
    if (!card || card->connected())
        return;
    if (card->needsCommKey && !commKey.isEmpty()) {
        startTask(connectWithCommKey(terminalId, commKey));
        return;
    }
    TerminalConnection *terminal = sync_.terminal(terminalId);
    if (!terminal) {
        // A remembered terminal waiting for its key: nothing to connect it with yet.
        startTask(connectWithCommKey(terminalId, commKey));
        return;
    }
    if (terminal->status() == ConnectionStatus::Reconnecting)
        terminal->retryNow();
    else
        startTask(reconnectTerminal(terminalId));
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
                        error + QStringLiteral("). Its card will ask for it at the next start."),
                    MessageKind::Error, settings.host);
}

// ---- Server data ----

QCoro::Task<> HomeController::fetchUsers()
{
    co_await sync_.browser().fetchUsers();
}

QCoro::Task<> HomeController::fetchAttendanceSettings()
{
    co_await sync_.browser().fetchAttendanceSettings();
}

QCoro::Task<> HomeController::fetchAttendanceList()
{
    return sync_.browser().fetchAttendanceList();
}

QCoro::Task<bool> HomeController::submitAttendance()
{
    // The outcome is a local and no member is used after the wait, so no QPointer is needed.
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
    emitStateChanged();
    if (state_.selectedTabIndex == 0) {
        co_await fetchUsers();
    } else if (state_.selectedTabIndex == 1) {
        co_await sync_.browser().fetchAttendancePage(1);
    }
    if (!self)
        co_return;
    state_.isRefreshing = false;
    emitStateChanged();
}

// The pages move from the page last asked for, so presses made while a slow page is on its way add
// up; the label keeps showing the page whose rows are on screen.
QCoro::Task<> HomeController::showFirstPage()
{
    return sync_.browser().fetchAttendancePage(1);
}

QCoro::Task<> HomeController::showPreviousPage()
{
    if (state_.requestedPage > 1)
        co_await sync_.browser().fetchAttendancePage(state_.requestedPage - 1);
}

QCoro::Task<> HomeController::showNextPage()
{
    if (state_.pageOnShow && state_.requestedPage < state_.pageOnShow->count)
        co_await sync_.browser().fetchAttendancePage(state_.requestedPage + 1);
}

// Before any list the only page known to exist is the first.
QCoro::Task<> HomeController::showLastPage()
{
    return sync_.browser().fetchAttendancePage(state_.pageOnShow ? state_.pageOnShow->count : 1);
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
    emitStateChanged();
}

void HomeController::editBaseUrl()
{
    state_.isEditingBaseUrl = true;
    state_.baseUrlText = state_.baseUrl;
    emitStateChanged();
    // Stopped, not forgotten: the next accepted Save connects them again with the keys they had.
    for (const TerminalConnection *terminal : sync_.terminals()) {
        const QString &id = terminal->id();
        if (std::none_of(stoppedForEdit_.begin(), stoppedForEdit_.end(),
                         [&](const TerminalSettings &t) { return t.host == id; }))
            stoppedForEdit_.push_back(terminal->settings());
    }
    const bool stopped = !sync_.terminals().empty();
    sync_.removeTerminals();
    // Their cards go: the operator hears why, and how they come back.
    if (stopped)
        showMessage(QStringLiteral("The terminals are stopped while the base URL is edited; Save connects "
                                   "them again."));
}

QCoro::Task<bool> HomeController::saveBaseUrl()
{
    QPointer<HomeController> self(this);
    state_.isSavingBaseUrl = true;
    emitStateChanged();
    const QString typed = state_.baseUrlText;
    const UsersReply check = co_await sync_.address().checkAndStore(typed);
    if (!self)
        co_return false;
    const bool adopted = baseUrlAccepted(check);
    if (adopted) {
        // The check's users are in the picture already: the users tab shows them now.
        state_.baseUrl = sync_.address().baseUrl();
        state_.isEditingBaseUrl = false;
    }
    state_.isSavingBaseUrl = false;
    emitStateChanged();
    const OperatorMessage said =
        baseUrlCheckMessage(check, typed, options_.sync.server.timeouts.users, CheckReader::Window);
    if (adopted) {
        showMessage(said.text, said.kind);
        startTask(resumeTerminals(std::exchange(stoppedForEdit_, {})));
        co_return true;
    }
    debug("Base URL " + printableUrl(typed).toStdString() +
          " not accepted: " + requestFailureText(check.failure()).toStdString());
    if (!said.text.isEmpty())
        showMessage(said.text, said.kind);
    co_return false;
}

QCoro::Task<> HomeController::resumeTerminals(std::vector<TerminalSettings> terminals)
{
    std::vector<QCoro::Task<>> attempts;
    for (const TerminalSettings &settings : terminals) {
        // The operator may have connected it again meanwhile.
        if (sync_.terminal(settings.host))
            continue;
        // Started now, not awaited: a terminal that does not answer holds up no other.
        attempts.push_back(connectRun(formOf(settings), remembered_.contains(settings.host), false));
    }
    for (QCoro::Task<> &attempt : attempts)
        co_await std::move(attempt);
}

// ---- The operator's actions ----

void HomeController::startTask(QCoro::Task<> task)
{
    // A QCoro task starts at once and runs on when its Task object is dropped, so the result of
    // watchTask can be ignored.
    watchTask(this, std::move(task), [this](const std::string &line) { debug(line); });
}

void HomeController::startConnectTerminal()
{
    startTask(connectTerminal());
}

void HomeController::startRefreshTab()
{
    startTask(refreshTab());
}

void HomeController::startShowFirstPage()
{
    startTask(showFirstPage());
}

void HomeController::startShowPreviousPage()
{
    startTask(showPreviousPage());
}

void HomeController::startShowNextPage()
{
    startTask(showNextPage());
}

void HomeController::startShowLastPage()
{
    startTask(showLastPage());
}

void HomeController::startSaveBaseUrl()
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
