#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "app/controller/home_controller.h"
#include "common/debug_log.h"
#include "server_process.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"
#include "vantrel/operations/pinger.h"
#include "vantrel/operations/terminal_link.h"

namespace controller_testing {

using namespace std::chrono_literals;

// Stands in for the ping program: answers as told, after an optional pause.
class FakePinger : public vantrel::Pinger
{
public:
    bool answer = true;
    std::chrono::milliseconds delay{0};
    int calls = 0;

    QCoro::Task<vantrel::PingResult> ping(QString) override
    {
        ++calls;
        const vantrel::PingResult result{answer, answer ? "" : "no answer"};
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        co_return result;
    }
};

// Runs the event loop until `done` holds; false after `limit`.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked only after `done` has failed, so the condition is tried at least once even with
        // a zero limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        testing_support::spinFor(5ms);
    }
    return true;
}

struct Message
{
    std::string text;
    rollmere::MessageKind kind = rollmere::MessageKind::Info;
    // The card the message brings into view.
    std::string terminalId;
    bool operator==(const Message &) const = default;
};

inline void PrintTo(const Message &m, std::ostream *os)
{
    *os << '"' << m.text << "\" (kind " << static_cast<int>(m.kind) << ", card \"" << m.terminalId << "\")";
}

// One controller with a fresh preferences file, a fake pinger, and everything it shows and logs
// recorded.
class ControllerFixture : public ::testing::Test
{
protected:
    ControllerFixture() { testing_support::ensureApp(); }

    // The controller closes removed sessions in the background; they finish before the terminals go.
    void TearDown() override
    {
        // A test that never asked for a controller has none to shut down.
        if (controller_)
            testing_support::runTask(controller_->shutdown(2s));
        controller_.reset();
        testing_support::runTask(vantrel::TerminalLink::finishStops());
    }

    rollmere::HomeControllerOptions options() const
    {
        rollmere::HomeControllerOptions o;
        o.sync.preferences = rollmere::Preferences::iniFile(dir.filePath(QStringLiteral("preferences.ini")));
        o.terminals.pinger = pinger;
        o.sync.server.timeouts = rollmere::ApiTimeouts{3s, 10s};
        o.terminals.terminalTimeout = 2s;
        return o;
    }

    rollmere::HomeController &controller(rollmere::HomeControllerOptions o)
    {
        controller_ = std::make_unique<rollmere::HomeController>(std::move(o));
        QObject::connect(controller_.get(), &rollmere::HomeController::messageShown,
                         [this](const rollmere::HomeMessage &m) {
                             messages.push_back({m.text.toStdString(), m.kind, m.terminalId.toStdString()});
                         });
        return *controller_;
    }
    rollmere::HomeController &controller() { return controller_ ? *controller_ : controller(options()); }

    // Saves `url` as Save does; the check's own message is not kept.
    void saveBaseUrl(const QString &url)
    {
        controller().setBaseUrlText(url);
        // A failed ASSERT leaves only this helper; the calling test goes on, with the messages
        // still in place.
        ASSERT_TRUE(testing_support::runTask(controller().saveBaseUrl()));
        messages.clear();
    }

    void connectTo(quint16 port, const QString &ip = QStringLiteral("127.0.0.1"), bool useTcp = true,
                   const QString &commKey = QStringLiteral("0"))
    {
        rollmere::ConnectionForm form;
        form.terminalName = QStringLiteral("Gate ") + ip;
        form.address = ip;
        form.port = QString::number(port);
        form.commKey = commKey;
        form.useTcp = useTcp;
        testing_support::runTask(controller().connectTerminal(form));
    }

    std::vector<std::string> linesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> found;
        // rfind from position 0 can match only at the start, so a prefix found further along does
        // not count.
        for (const std::string &line : lines)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (const Message &m : messages)
            found.push_back(m.text);
        return found;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakePinger> pinger = std::make_shared<FakePinger>();
    std::vector<Message> messages;
    std::vector<std::string> lines;
    // Declared after `lines` and before `controller_`: members are destroyed in reverse order, so
    // the controller goes first, then the sink, then the vector it writes to.
    rollmere::ScopedDebugLogSink sink{[this](std::string_view line) { lines.emplace_back(line); }};
    std::unique_ptr<rollmere::HomeController> controller_;
};

// A controller fixture with the reference server running, for tests of the live path.
class SupervisedControllerFixture : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server.errorText().toStdString();
    }

    // Supervision in test time: a short wait on the terminal, the counter read every 300 ms, a lost
    // terminal tried again after 200 ms, then 400 ms.
    rollmere::HomeControllerOptions supervised() const
    {
        auto o = options();
        o.terminals.terminalTimeout = 500ms;
        o.terminals.reconcileEvery = 300ms;
        o.terminals.retryFirst = 200ms;
        o.terminals.retryMax = 400ms;
        return o;
    }

    rollmere::testing::ServerProcess server;
};

// A simulated terminal on loopback at `address`, port chosen by the system.
inline std::unique_ptr<vantrel::sim::TerminalSimulator>
startSimulator(vantrel::sim::SimulatorOptions options, const QString &address = QStringLiteral("127.0.0.1"))
{
    options.bindAddress = address;
    // Port 4370 is exchanged for 0, which lets the system pick a free one; another port is kept.
    if (options.port == 4370)
        options.port = 0;
    auto simulator = std::make_unique<vantrel::sim::TerminalSimulator>(options);
    QString error;
    if (!simulator->listen(&error)) {
        // Records a failure without stopping the test, so callers must check the pointer before
        // using it.
        ADD_FAILURE() << "simulator: " << error.toStdString();
        return nullptr;
    }
    return simulator;
}

} // namespace controller_testing
