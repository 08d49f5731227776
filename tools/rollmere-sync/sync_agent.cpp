#include "tools/rollmere-sync/sync_agent.h"

#include <algorithm>
#include <exception>

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace rollmere::sync {

namespace {

using namespace std::chrono_literals;

void line(std::FILE *file, const QString &text)
{
    // Flushed line by line, because output to a pipe or file may otherwise sit in the buffer for
    // long.
    std::fprintf(file, "%s\n", qPrintable(text));
    std::fflush(file);
}

QString quoted(QString text)
{
    // Backslashes are doubled first; the other order would double those just added before the
    // quotes. The text a"b becomes "a\"b".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Counts a step of the agent from its start to its end, wherever it returns.
struct RunningStep
{
    explicit RunningStep(QPointer<SyncAgent> agent) : agent(std::move(agent))
    {
        if (this->agent)
            ++this->agent->runningSteps_;
    }
    ~RunningStep()
    {
        if (agent)
            --agent->runningSteps_;
    }
    RunningStep(const RunningStep &) = delete;
    RunningStep &operator=(const RunningStep &) = delete;
    QPointer<SyncAgent> agent;
};

// The agent's coroutines hold only a guarded pointer: after every wait they check that the agent
// still exists and is not stopping.
struct SyncAgentSteps
{
    static QCoro::Task<> begin(QPointer<SyncAgent> agent)
    {
        const RunningStep step(agent);
        try {
            HomeController *controller = &agent->controller_;
            co_await controller->initStateMethod();
            if (!agent || agent->stopping_)
                co_return;
            controller->setBaseUrlText(agent->options_.baseUrl);
            const bool saved = co_await controller->saveBaseUrlMethod();
            if (!agent || agent->stopping_)
                co_return;
            if (!saved) {
                line(stderr, QStringLiteral("rollmere-sync: the attendance server at %1 was not accepted")
                                 .arg(agent->options_.baseUrl));
                agent->finish(1);
                co_return;
            }
            agent->ready_ = true;
            for (const SyncTerminal &terminal : agent->options_.terminals)
                agent->queue_.push_back(terminal.host);
            agent->pump();
        } catch (const std::exception &e) {
            line(stderr, QStringLiteral("rollmere-sync: %1").arg(QString::fromUtf8(e.what())));
            if (agent)
                agent->finish(1);
        }
    }

    static QCoro::Task<> connectOne(QPointer<SyncAgent> agent, QString host)
    {
        const RunningStep step(agent);
        try {
            HomeController *controller = &agent->controller_;
            SyncAgent::Terminal &terminal = agent->terminals_.at(host);
            terminal.attempted = true;
            terminal.lastMessage.clear();
            if (controller->state().device(host)) {
                co_await controller->reconnect(host);
            } else {
                ConnectionForm form;
                form.deviceName = terminal.address.label();
                form.ip = host;
                form.port = terminal.address.port;
                form.password = agent->options_.commKey.isEmpty() ? controller->state().passwordController
                                                                  : agent->options_.commKey;
                form.useTcp = !agent->options_.udp;
                co_await controller->connectWith(form);
            }
            if (!agent || agent->stopping_)
                co_return;
            co_await waitForFirstSubmission(agent, host);
            if (!agent || agent->stopping_)
                co_return;
            agent->report(agent->terminals_.at(host));
        } catch (const std::exception &e) {
            line(stderr, QStringLiteral("rollmere-sync: %1: %2").arg(host, QString::fromUtf8(e.what())));
            if (agent && !agent->stopping_) {
                SyncAgent::Terminal &terminal = agent->terminals_.at(host);
                terminal.lastMessage = QString::fromUtf8(e.what());
                agent->report(terminal);
            }
        }
        if (!agent)
            co_return;
        agent->current_.clear();
        agent->pump();
    }

    // A connected terminal's first submission normally ends inside Connect; one folded into a
    // submission that was already running ends a little later.
    static QCoro::Task<> waitForFirstSubmission(QPointer<SyncAgent> agent, QString host)
    {
        HomeController *controller = &agent->controller_;
        const auto deadline = std::chrono::steady_clock::now() + 10min;
        while (agent && !agent->stopping_) {
            const TerminalDevice *device = controller->state().device(host);
            if (!device || !device->isConnected || device->summary.firstSubmissionDone)
                co_return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                co_return;
            co_await qCoro(controller, &HomeController::firstSubmissionFinished, std::min(left, 1000ms));
        }
    }
};

SyncAgent::SyncAgent(HomeController &controller, SyncOptions options, std::FILE *out)
    : controller_(controller), options_(std::move(options)), out_(out)
{
    for (const SyncTerminal &terminal : options_.terminals) {
        Terminal &t = terminals_[terminal.host];
        t.address = terminal;
        t.pause = options_.retryFirst;
    }
    connect(&controller_, &HomeController::snackBar, this,
            [this](const QString &text, SnackBarBackground) { onMessage(text); });
    connect(&controller_, &HomeController::liveCaptureEnded, this, &SyncAgent::onCaptureEnded);
    connect(&controller_, &HomeController::livePunchAdded, this,
            [](const QString &deviceId, const vantrel::AttendanceLog &punch) {
                line(stderr, QStringLiteral("rollmere-sync: %1: live punch of user %2 posted")
                                 .arg(deviceId, QString::fromStdString(punch.id)));
            });
}

void SyncAgent::start()
{
    SyncAgentSteps::begin(this);
}

void SyncAgent::stop()
{
    if (stopping_)
        return;
    line(stderr, QStringLiteral("rollmere-sync: stopping"));
    // A --once run cut short has not synced everything.
    finish(options_.once && !std::all_of(terminals_.begin(), terminals_.end(),
                                         [](const auto &t) { return t.second.synced; })
               ? 1
               : 0);
}

QCoro::Task<> SyncAgent::settle(std::chrono::milliseconds limit)
{
    QPointer<SyncAgent> self(this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (self && runningSteps_ > 0 && std::chrono::steady_clock::now() < deadline)
        co_await QCoro::sleepFor(10ms);
}

void SyncAgent::finish(int code)
{
    if (stopping_)
        return;
    stopping_ = true;
    exitCode_ = code;
    queue_.clear();
    controller_.detach();
    Q_EMIT finished(code);
}

void SyncAgent::onMessage(const QString &text)
{
    line(stderr, text);
    if (!current_.isEmpty())
        terminals_.at(current_).lastMessage = text;
}

void SyncAgent::onCaptureEnded(const QString &deviceId, const QString &reason)
{
    auto it = terminals_.find(deviceId);
    if (it == terminals_.end() || stopping_)
        return;
    line(
        stderr,
        QStringLiteral("rollmere-sync: %1: live capture ended (%2)").arg(it->second.address.label(), reason));
    // A --once run is judged by its first submission; a Connect still running reports for itself.
    if (options_.once || current_ == deviceId)
        return;
    it->second.synced = false;
    schedule(deviceId, it->second.pause);
}

void SyncAgent::schedule(const QString &host, std::chrono::milliseconds delay)
{
    Terminal &terminal = terminals_.at(host);
    line(stderr, QStringLiteral("rollmere-sync: %1: connecting again in %2 s")
                     .arg(terminal.address.label(), QString::number(delay.count() / 1000.0)));
    terminal.pause = std::min(terminal.pause * 2, options_.retryMax);
    QTimer::singleShot(delay, this, [this, host] {
        if (stopping_ || current_ == host || std::find(queue_.begin(), queue_.end(), host) != queue_.end())
            return;
        queue_.push_back(host);
        pump();
    });
}

void SyncAgent::pump()
{
    // The screen runs one Connect at a time.
    if (stopping_ || !ready_ || !current_.isEmpty())
        return;
    if (queue_.empty()) {
        if (options_.once && everyTerminalTried())
            finish(std::all_of(terminals_.begin(), terminals_.end(),
                               [](const auto &t) { return t.second.synced; })
                       ? 0
                       : 1);
        return;
    }
    current_ = queue_.front();
    queue_.pop_front();
    SyncAgentSteps::connectOne(this, current_);
}

bool SyncAgent::everyTerminalTried() const
{
    return std::all_of(terminals_.begin(), terminals_.end(),
                       [](const auto &t) { return t.second.attempted; });
}

void SyncAgent::report(Terminal &terminal)
{
    const TerminalDevice *device = controller_.state().device(terminal.address.host);
    TerminalSummary summary;
    if (device)
        summary = device->summary;
    terminal.synced = device && device->isConnected && summary.synced;
    QString text = terminal.address.label() +
                   (terminal.synced ? QStringLiteral(" synced") : QStringLiteral(" failed")) +
                   QStringLiteral(" users=%1 punches=%2 daily_records=%3 groups_posted=%4")
                       .arg(summary.users)
                       .arg(summary.punches)
                       .arg(summary.dailyRecords)
                       .arg(summary.groupsPosted);
    if (!terminal.synced) {
        QString reason = terminal.lastMessage;
        if (reason.isEmpty() && device)
            reason = !device->endReason.isEmpty() ? device->endReason
                     : !device->isConnected       ? QStringLiteral("the terminal refused the connection")
                                                  : QStringLiteral("the server did not store the submission");
        if (reason.isEmpty())
            reason = QStringLiteral("no connection");
        text += QStringLiteral(" reason=") + quoted(reason);
    }
    line(out_, text);
    if (terminal.synced)
        terminal.pause = options_.retryFirst;
    else if (!options_.once)
        schedule(terminal.address.host, terminal.pause);
}

} // namespace rollmere::sync
