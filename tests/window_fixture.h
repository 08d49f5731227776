// The window's test fixtures: the application, a window over a controller, and a real Connect
// against a simulator in this process and the reference server as a process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/controller/home_controller.h"
#include "app/controller/remembered_terminals.h"
#include "app/window/home_window.h"
#include "app/window/terminal_card.h"
#include "app/window/theme.h"
#include "server_process.h"
#include "task_runner.h"
#include "tools/vantrel-sim/terminal_simulator.h"

// Test failures print a QString as its text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace window_testing {

using namespace std::chrono_literals;
using rollmere::HomeController;
using rollmere::HomeControllerOptions;
using rollmere::window::HomeWindow;
using testing_support::runTask;

// Builds the application on the first call and hands back the same one afterwards, since Qt allows
// one QApplication per process.
inline QApplication &guiApp()
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and outlast this call.
    static int argc = 1;
    static char name[] = "window-tests";
    static char *argv[] = {name, nullptr};
    // The theme is applied once, before a caller can make its first widget. The object is never
    // deleted, so no Qt teardown runs among the static destructors.
    static QApplication *app = [] {
        auto *a = new QApplication(argc, argv);
        rollmere::window::applyTheme(*a);
        return a;
    }();
    return *app;
}

// Loopback answers; nothing else is ever pinged.
class LoopbackPinger : public vantrel::Pinger
{
public:
    QCoro::Task<vantrel::PingResult> ping(QString ip) override
    {
        const bool loopback = ip.startsWith(QStringLiteral("127."));
        co_return vantrel::PingResult{loopback, loopback ? "" : "no answer"};
    }
};

// Searches all descendants, not just direct children. A missing name is recorded as a failure and
// null is returned, so the test itself goes on.
template <typename T> T *child(QWidget &root, const char *name)
{
    T *found = root.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Joins the horizontal headings with "|", so one string comparison checks their texts, their
// number and their order.
inline QString headings(const QTableView *table)
{
    QStringList texts;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        texts << table->model()->headerData(c, Qt::Horizontal).toString();
    return texts.join(QLatin1Char('|'));
}

inline QColor textColor(QLabel *label)
{
    // The colour as drawn: the most saturated pixel of the rendered label.
    QImage image = label->grab().toImage();
    // White has saturation 0, so the first coloured pixel replaces it; a label drawn purely in
    // greys gives white back.
    QColor best = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > best.hsvSaturation())
                best = c;
        }
    return best;
}

// Tests `done` before the clock, so a condition that already holds returns at once, and one that
// comes true during the last wait still counts.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Runs the event loop while waiting. The controller, the window and the simulator share
        // this thread's process, and a plain sleep here would hold up their events.
        QTest::qWait(20);
    }
    return true;
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guiApp();
        ASSERT_TRUE(dir_.isValid());
        HomeControllerOptions options;
        // The settings live in the test's own temporary directory, away from the user's, and
        // addCardsAskingForKeys can write to the same file.
        options.sync.preferences =
            rollmere::Preferences::iniFile(dir_.filePath(QStringLiteral("preferences.ini")));
        options.terminals.pinger = std::make_shared<LoopbackPinger>();
        options.sync.debug = [](std::string_view) {};
        controller_ = std::make_unique<HomeController>(options);
        // The window refers to the controller, so the controller is made first. It is shown before
        // the stored settings load, so they reach a window already on screen.
        window_ = std::make_unique<HomeWindow>(*controller_);
        window_->show();
        runTask(controller_->loadStoredSettings());
    }

    // Members are destroyed in reverse order: the window, then the controller it refers to, then
    // the directory with the preferences file.
    QTemporaryDir dir_;
    std::unique_ptr<HomeController> controller_;
    std::unique_ptr<HomeWindow> window_;
};

// A real Connect: the simulator in this process, the reference server as a process.
class WindowConnectTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        vantrel::sim::SimulatorOptions options;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // real number is read from port() after listen().
        options.port = 0;
        options.users = 10;
        options.punches = 80;
        simulator_ = std::make_unique<vantrel::sim::TerminalSimulator>(options);
        QString error;
        ASSERT_TRUE(simulator_->listen(&error)) << error.toStdString();
        ASSERT_TRUE(server_.start(qEnvironmentVariable("ROLLMERE_SERVER")))
            << server_.errorText().toStdString();
    }

    // The simulator again, now asking for `commKey`.
    bool listenWithCommKey(const QString &commKey)
    {
        // The old simulator goes before the new one is made. Port 0 is asked for again, so the
        // port may differ, and the form must be filled in again from port().
        simulator_.reset();
        vantrel::sim::SimulatorOptions options;
        options.port = 0;
        options.commKey = commKey;
        simulator_ = std::make_unique<vantrel::sim::TerminalSimulator>(options);
        QString error;
        if (simulator_->listen(&error))
            return true;
        ADD_FAILURE() << error.toStdString();
        return false;
    }

    void saveBaseUrl(const QString &url)
    {
        auto *field = child<QLineEdit>(*window_, "baseUrl");
        field->clear();
        QTest::keyClicks(field, url);
        QSignalSpy changes(controller_.get(), &HomeController::stateChanged);
        child<QPushButton>(*window_, "saveButton")->click();
        // These checks run straight after the click, before the event loop turns, so they see the
        // saving state. Waiting first would let the save finish and the text change back.
        EXPECT_EQ(child<QPushButton>(*window_, "saveButton")->text(), QStringLiteral("Processing"));
        EXPECT_FALSE(field->isEnabled());
        EXPECT_TRUE(child<QPushButton>(*window_, "saveButton")->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return !controller_->state().isSavingBaseUrl; }));
    }

    void typeTerminal(quint16 port)
    {
        auto *ip = child<QLineEdit>(*window_, "ipAddress");
        ip->clear();
        QTest::keyClicks(ip, QStringLiteral("127.0.0.1"));
        auto *portField = child<QLineEdit>(*window_, "port");
        portField->clear();
        QTest::keyClicks(portField, QString::number(port));
    }

    // Connects the simulator through the form and Connect, as an operator does.
    void connectSimulator()
    {
        typeTerminal(simulator_->port());
        // The spy is set up before the click so that no signal is missed. The wait then needs both
        // one finished signal and a state that is no longer connecting.
        QSignalSpy finished(controller_.get(), &HomeController::connectFinished);
        child<QPushButton>(*window_, "connectButton")->click();
        ASSERT_TRUE(
            waitUntil([&] { return finished.count() == 1 && !controller_->state().isConnecting; }, 60s));
    }

    // Remembered terminals whose comm keys were not kept: their cards ask for them, and nothing is
    // connected. Addresses 127.0.0.2 onwards.
    void addCardsAskingForKeys(const QStringList &names)
    {
        rollmere::RememberedTerminals list(
            rollmere::Preferences::iniFile(dir_.filePath(QStringLiteral("preferences.ini"))));
        for (qsizetype i = 0; i < names.size(); ++i)
            list.remember({names[i], QStringLiteral("127.0.0.%1").arg(i + 2), 4370, true});
        runTask(controller_->connectRememberedTerminals());
    }

    rollmere::window::TerminalCard *card(const QString &id)
    {
        // Hidden cards are passed over, so an id whose card is not on screen fails like an unknown
        // one and gives null.
        for (auto *c : window_->findChildren<rollmere::window::TerminalCard *>())
            if (c->terminalId() == id && c->isVisible())
                return c;
        ADD_FAILURE() << "no card " << id.toStdString();
        return nullptr;
    }

    // The focused control, with its card's address when it lies on a card.
    static QString focusName()
    {
        QWidget *w = QApplication::focusWidget();
        if (!w)
            return QStringLiteral("(none)");
        for (QWidget *p = w; p; p = p->parentWidget())
            if (auto *c = qobject_cast<rollmere::window::TerminalCard *>(p))
                return c->terminalId() + QLatin1Char(':') + w->objectName();
        return w->objectName();
    }

    void activate()
    {
        // Qt gives the keyboard focus only to widgets of the active window, so focus checks need
        // this first.
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    std::unique_ptr<vantrel::sim::TerminalSimulator> simulator_;
    rollmere::testing::ServerProcess server_;
};

} // namespace window_testing
