// The real window under an X server (Xvfb), driven only by key and mouse events sent with xdotool,
// as an operator would use it: save the server's address, add a terminal from the keyboard, watch
// its punches arrive, see it reconnect when it goes away, quit, and find the terminal connected at
// the next start, on a small screen and at a scale factor of 2; and terminals that cannot connect,
// whose cards ask for the comm key only when the terminal refused it. Screenshots of each step land
// in window-day-screens/ (and window-refusal-screens/) beside this program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "app/window/window_colors.h"
#include "server_process.h"
#include "sim_process.h"
#include "task_runner.h"

namespace {

using namespace std::chrono_literals;

bool until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(100);
    return done();
}

// Runs a program to its end; its standard output, or nothing when it failed or took too long.
std::optional<QString> runToEnd(const QString &program, const QStringList &args,
                                const QProcessEnvironment &environment, std::chrono::milliseconds limit = 15s)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return std::nullopt;
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// An X server of its own on a display number nobody else uses, gone with this object.
class XServer
{
public:
    ~XServer()
    {
        if (process_) {
            process_->terminate();
            if (!process_->waitForFinished(5000))
                process_->kill();
            process_->waitForFinished(2000);
        }
    }

    bool start(QSize screen)
    {
        // The server picks a display number nobody uses and says which once it accepts clients:
        // tests that start servers side by side never share one.
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!process_->waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10s);
        while (!process_->canReadLine() && process_->state() == QProcess::Running && !deadline.hasExpired())
            process_->waitForReadyRead(100);
        bool number = false;
        const int display = process_->readLine().trimmed().toInt(&number);
        if (!number || process_->state() != QProcess::Running)
            return false;
        display_ = QStringLiteral(":%1").arg(display);
        return true;
    }

    const QString &display() const { return display_; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display_);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.remove(QStringLiteral("QT_SCALE_FACTOR"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return e;
    }

    // xdotool with these arguments; its output, or nothing when it failed.
    std::optional<QString> xdotool(const QStringList &args) const
    {
        return runToEnd(QStringLiteral("xdotool"), args, environment());
    }

    QImage grab(const QString &file) const
    {
        if (!runToEnd(QStringLiteral(X_SCREEN_GRAB), {file}, environment()))
            return {};
        return QImage(file);
    }

private:
    std::unique_ptr<QProcess> process_;
    QString display_;
};

using rollmere::testing::SimProcess;

// What the screen shows of the window, judged by its pixels.
struct Look
{
    // The card's "Connected" in its green, above the footer and the message bar.
    static int connectedPixels(const QImage &window)
    {
        const QColor green = rollmere::window::connectedColor;
        int count = 0;
        for (int y = 0; y < window.height() - 120; ++y)
            for (int x = 0; x < window.width(); ++x) {
                const QColor c = window.pixelColor(x, y);
                if (std::abs(c.red() - green.red()) + std::abs(c.green() - green.green()) +
                        std::abs(c.blue() - green.blue()) <
                    40)
                    ++count;
            }
        return count;
    }

    // Text or marks in a colour, anywhere above the footer and the message bar.
    static int pixelsOf(const QImage &window, const QColor &colour)
    {
        int count = 0;
        for (int y = 0; y < window.height() - 120; ++y)
            for (int x = 0; x < window.width(); ++x)
                if (window.pixelColor(x, y) == colour)
                    ++count;
        return count;
    }

    // Where the title area ends: its grey runs down the window's left edge.
    static int titleAreaBottom(const QImage &window)
    {
        int bottom = 0;
        for (int y = 0; y < window.height(); ++y)
            if (window.pixelColor(4, y) == rollmere::window::titleAreaBackground)
                bottom = y;
        return bottom;
    }

    // A card's comm key field: the outline of a field, below the title area (where the form's
    // fields are) and above the footer.
    static int keyFieldPixels(const QImage &window)
    {
        const QColor outline(0x9a, 0xa0, 0xa6);
        int count = 0;
        for (int y = titleAreaBottom(window) + 1; y < window.height() - 60; ++y)
            for (int x = 0; x < window.width(); ++x)
                if (window.pixelColor(x, y) == outline)
                    ++count;
        return count;
    }

    // The message bar in a colour: a wide band of it in the lower half.
    static int messageBarPixels(const QImage &window, const QColor &colour)
    {
        int count = 0;
        for (int y = window.height() / 2; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x)
                if (window.pixelColor(x, y) == colour)
                    ++count;
        return count;
    }
    static int errorBarPixels(const QImage &window)
    {
        return messageBarPixels(window, rollmere::window::snackRedColor);
    }

    // The pagination buttons' band: the lowest rows above the footer where a button's fill shows,
    // and the right edge of the last button. Empty when the attendance tab's buttons are not in view.
    struct Band
    {
        int top = -1;
        int bottom = -1;
        int lastButtonRight = -1;
        bool found() const { return top >= 0; }
    };
    static Band paginationBand(const QImage &window)
    {
        const QColor fill(0x45, 0x5a, 0x64);
        Band band;
        for (int y = window.height() - 52; y > window.height() / 3; --y) {
            int right = -1;
            for (int x = 0; x < window.width(); ++x)
                if (window.pixelColor(x, y) == fill)
                    right = x;
            if (right < 0 && band.found())
                break;
            if (right >= 0) {
                band.bottom = band.found() ? band.bottom : y;
                band.top = y;
                band.lastButtonRight = std::max(band.lastButtonRight, right);
            }
        }
        return band;
    }

    // What the attendance tab shows around its pagination buttons: the page label right of Last,
    // and the rows in view between the title area and the buttons. Null pictures when no buttons
    // are in view.
    struct PageParts
    {
        QImage label;
        QImage rows;
    };
    static PageParts pageParts(const QImage &window)
    {
        const Band band = paginationBand(window);
        if (!band.found())
            return {};
        const QPoint labelTop(band.lastButtonRight + 6, band.top);
        const QPoint rowsTop(0, titleAreaBottom(window) + 1);
        return {window.copy(QRect(labelTop, QPoint(window.width() - 16, band.bottom))),
                window.copy(QRect(rowsTop, QPoint(window.width() - 1, band.top - 8)))};
    }
    // Dark pixels, as text is drawn.
    static int inkOf(const QImage &picture)
    {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qGray(picture.pixel(x, y)) < 128)
                    ++count;
        return count;
    }

    // Rows of a table in view: each ends in a grid line across the table.
    static int tableRows(const QImage &window)
    {
        const QRgb grid = qRgb(0xec, 0xee, 0xf0);
        int rows = 0;
        for (int y = 0; y < window.height(); ++y) {
            int run = 0;
            int longest = 0;
            for (int x = 0; x < window.width(); ++x) {
                run = window.pixel(x, y) == grid ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > window.width() / 3)
                ++rows;
        }
        return rows;
    }
};

// One run of the window program on an X server.
class WindowRun
{
public:
    WindowRun(const XServer &x, QString screens) : x_(x), screens_(std::move(screens)) {}
    ~WindowRun()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }

    bool start(const QStringList &args, const QString &pathFirst, const QString &scaleFactor = {})
    {
        QProcessEnvironment e = x_.environment();
        // Pings go to a stand-in that answers for loopback only: no address outside this machine
        // is ever tried, whatever the form holds.
        e.insert(QStringLiteral("PATH"), pathFirst + QLatin1Char(':') + e.value(QStringLiteral("PATH")));
        const QString runtime = QFileInfo(pathFirst).dir().filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (!scaleFactor.isEmpty())
            e.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(e);
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
        process_->start(QStringLiteral(ROLLMERE_WINDOW), args);
        if (!process_->waitForStarted(5000))
            return false;
        // The main window is the visible one named Rollmere.
        const bool shown = until(
            [&] {
                const auto found = x_.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), QStringLiteral("^Rollmere$")});
                if (!found || found->trimmed().isEmpty())
                    return false;
                window_ = found->trimmed().split(QLatin1Char('\n')).last();
                return true;
            },
            30s);
        if (!shown)
            return false;
        QTest::qWait(800);
        return true;
    }

    // The window's place on the screen.
    QRect geometry() const
    {
        const auto shell =
            x_.xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window_});
        if (!shell)
            return {};
        int values[4] = {};
        const char *names[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
        for (const QString &line : shell->split(QLatin1Char('\n')))
            for (int i = 0; i < 4; ++i)
                if (line.startsWith(QLatin1String(names[i])))
                    values[i] = line.mid(static_cast<qsizetype>(std::strlen(names[i]))).toInt();
        return {values[0], values[1], values[2], values[3]};
    }

    // A screenshot of the whole screen, kept as `name`; the window's part of it.
    QImage shot(const QString &name) const
    {
        const QImage screen = x_.grab(QDir(screens_).filePath(name));
        return screen.copy(geometry());
    }

    bool keys(const QStringList &names) const
    {
        return x_
            .xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--window"), window_,
                                 QStringLiteral("--delay"), QStringLiteral("60")} +
                     names)
            .has_value();
    }
    bool type(const QString &text) const
    {
        return x_
            .xdotool({QStringLiteral("type"), QStringLiteral("--window"), window_, QStringLiteral("--delay"),
                      QStringLiteral("40"), text})
            .has_value();
    }
    // A click or wheel turn (4 up, 5 down) at a point of the window.
    bool mouse(QPoint at, int button, int times = 1) const
    {
        return x_
            .xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window_,
                      QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                      QStringLiteral("--repeat"), QString::number(times), QString::number(button)})
            .has_value();
    }
    bool focus() const { return x_.xdotool({QStringLiteral("windowfocus"), window_}).has_value(); }

    // Ctrl+Q, then the program's own end.
    std::optional<int> quit()
    {
        focus();
        keys({QStringLiteral("ctrl+q")});
        if (!process_->waitForFinished(20000))
            return std::nullopt;
        return process_->exitCode();
    }
    // Ctrl+Q as quit() does; how long from the key press to the program's end (the key's own
    // delivery included), or nothing when it did not end with status 0.
    std::optional<std::chrono::milliseconds> timedQuit()
    {
        focus();
        QElapsedTimer clock;
        clock.start();
        keys({QStringLiteral("ctrl+q")});
        if (!process_->waitForFinished(20000) || process_->exitStatus() != QProcess::NormalExit ||
            process_->exitCode() != 0)
            return std::nullopt;
        return std::chrono::milliseconds(clock.elapsed());
    }

private:
    const XServer &x_;
    QString screens_;
    std::unique_ptr<QProcess> process_;
    QString window_;
};

// From Device Name: the terminal's name, address and port, field by field; the keyboard stays in Port.
bool typeTerminalFields(const WindowRun &run, const QString &name, const QString &address, quint16 port)
{
    return run.keys({QStringLiteral("ctrl+a")}) && run.type(name) &&
           run.keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}) && run.type(address) &&
           run.keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}) && run.type(QString::number(port));
}

QString writeFakePing(const QTemporaryDir &dir)
{
    const QString folder = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(folder);
    QFile ping(folder + QStringLiteral("/ping"));
    if (!ping.open(QIODevice::WriteOnly))
        return {};
    ping.write("#!/bin/sh\nfor a; do last=$a; done\ncase \"$last\" in 127.*) exit 0 ;; *) exit 1 ;; esac\n");
    ping.close();
    ping.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

} // namespace

TEST(WindowUnderX, AnOperatorsDayDrivenOnlyByKeysAndTheMouse)
{
    testing_support::ensureApp();
    const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/window-day-screens");
    QDir(screens).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(screens));
    QTemporaryDir dir;
    const QString preferences = dir.filePath(QStringLiteral("preferences.ini"));
    const QString secrets = dir.filePath(QStringLiteral("secrets.ini"));
    const QString bin = writeFakePing(dir);
    ASSERT_FALSE(bin.isEmpty());
    const QStringList args{QStringLiteral("--preferences"), preferences, QStringLiteral("--secret-file"),
                           secrets};

    rollmere::testing::ServerProcess server;
    ASSERT_TRUE(server.start(qEnvironmentVariable("ROLLMERE_SERVER"))) << server.errorText().toStdString();
    SimProcess simulator;
    ASSERT_TRUE(simulator.start({QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--punches"),
                                 QStringLiteral("0"), QStringLiteral("--comm-key"), QStringLiteral("0")}));

    {
        XServer x;
        ASSERT_TRUE(x.start({1366, 768})) << "no Xvfb could start";
        WindowRun run(x, screens);
        ASSERT_TRUE(run.start(args, bin));
        const QRect placed = run.geometry();
        EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        run.shot(QStringLiteral("01-first-start.png"));

        // The base URL field has the focus at a first start: type the address, Enter saves it.
        ASSERT_TRUE(run.focus());
        ASSERT_TRUE(run.mouse({placed.width() / 2, 20}, 1));
        ASSERT_TRUE(run.type(server.baseUrl()));
        ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
        ASSERT_TRUE(until(
            [&] {
                return QSettings(preferences, QSettings::IniFormat)
                           .value(QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey"))
                           .toString() == server.baseUrl();
            },
            20s))
            << "the base URL was not saved";
        run.shot(QStringLiteral("02-base-url-saved.png"));

        // The focus went on to Device Name: the terminal, field by field; Enter in Port connects.
        ASSERT_TRUE(run.keys({QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(run.type(QStringLiteral("Front door")));
        ASSERT_TRUE(run.keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(run.type(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(run.keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(run.type(QString::number(simulator.port())));
        ASSERT_TRUE(run.keys({QStringLiteral("Return")}));

        QImage seen;
        ASSERT_TRUE(until(
            [&] {
                seen = run.shot(QStringLiteral("03-connected.png"));
                return Look::connectedPixels(seen) > 20 && Look::tableRows(seen) >= 3;
            },
            40s))
            << "no connected card and filled users table in 03-connected.png";
        // The wheel scrolls the whole page, cards and table together.
        ASSERT_TRUE(run.mouse({placed.width() / 2, 40}, 5, 6));
        QTest::qWait(500);
        EXPECT_GE(Look::tableRows(run.shot(QStringLiteral("04-scrolled.png"))), 5);

        // From Port: Password, the check box, Connect, the tabs; Right shows the attendance tab and
        // Tab reaches Refresh.
        ASSERT_TRUE(run.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                              QStringLiteral("Tab"), QStringLiteral("Right"), QStringLiteral("Tab")}));
        QTest::qWait(1000);
        EXPECT_EQ(Look::tableRows(run.shot(QStringLiteral("05-attendance-before-punch.png"))), 0)
            << "the terminal held no punch";
        simulator.tell("punch 1003");
        ASSERT_TRUE(until(
            [&] {
                run.keys({QStringLiteral("space")});
                QTest::qWait(700);
                return Look::tableRows(run.shot(QStringLiteral("06-attendance-after-punch.png"))) == 1;
            },
            30s))
            << "the punch's row did not appear on the attendance tab";

        // The terminal loses power: its card says it is reconnecting, why, and when it tries
        // next; back on the same port, the card is connected again.
        ASSERT_TRUE(run.keys({QStringLiteral("shift+Tab"), QStringLiteral("Left")}));
        const quint16 port = simulator.port();
        simulator.stop();
        // The picture waits for the message of the loss to go, to show the card alone.
        ASSERT_TRUE(until(
            [&] {
                const QImage shot = run.shot(QStringLiteral("07-reconnecting.png"));
                return Look::pixelsOf(shot, rollmere::window::reconnectingColor) > 20 &&
                       Look::messageBarPixels(shot, rollmere::window::snackDefaultColor) < 1000 &&
                       Look::errorBarPixels(shot) < 1000;
            },
            30s))
            << "no reconnecting card in 07-reconnecting.png";
        ASSERT_TRUE(
            simulator.start({QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--punches"),
                             QStringLiteral("0"), QStringLiteral("--comm-key"), QStringLiteral("0")},
                            port));
        EXPECT_TRUE(until(
            [&] { return Look::connectedPixels(run.shot(QStringLiteral("07-reconnected.png"))) > 20; }, 60s))
            << "the card did not come back connected";

        const std::optional<int> status = run.quit();
        ASSERT_TRUE(status.has_value()) << "Ctrl+Q did not end the program";
        EXPECT_EQ(*status, 0);
    }

    // The next morning, on a smaller screen and then at a scale factor of 2: nothing typed.
    const struct
    {
        QSize screen;
        const char *scale;
        const char *picture;
    } starts[] = {
        {{1024, 600}, "", "08-next-start-1024x600.png"},
        {{2048, 1200}, "2", "09-next-start-scale-2.png"},
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.picture);
        XServer x;
        ASSERT_TRUE(x.start(start.screen));
        WindowRun run(x, screens);
        ASSERT_TRUE(run.start(args, bin, QString::fromLatin1(start.scale)));
        const QRect placed = run.geometry();
        EXPECT_TRUE(QRect(QPoint(0, 0), start.screen).contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_TRUE(until(
            [&] { return Look::connectedPixels(run.shot(QString::fromLatin1(start.picture))) > 20; }, 40s))
            << "the remembered terminal is not shown connected";
        const std::optional<int> status = run.quit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
    }
}

namespace {

// A window with a saved base URL, on its own X server and preferences, and a terminal that asks
// for the comm key 4321, for the refusal tests.
class RefusalRun
{
public:
    bool start(const QString &screens)
    {
        if (!refusing_.start({QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--punches"),
                              QStringLiteral("0"), QStringLiteral("--comm-key"), QStringLiteral("4321")}))
            return false;
        bin_ = writeFakePing(dir_);
        if (bin_.isEmpty() || !server_.start(qEnvironmentVariable("ROLLMERE_SERVER")) ||
            !x_.start({1366, 768}))
            return false;
        run_ = std::make_unique<WindowRun>(x_, screens);
        const QString preferences = dir_.filePath(QStringLiteral("preferences.ini"));
        if (!run_->start({QStringLiteral("--preferences"), preferences, QStringLiteral("--secret-file"),
                          dir_.filePath(QStringLiteral("secrets.ini"))},
                         bin_))
            return false;
        const QRect placed = run_->geometry();
        if (!run_->focus() || !run_->mouse({placed.width() / 2, 20}, 1) || !run_->type(server_.baseUrl()) ||
            !run_->keys({QStringLiteral("Return")}))
            return false;
        return until(
            [&] {
                return QSettings(preferences, QSettings::IniFormat)
                           .value(QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey"))
                           .toString() == server_.baseUrl();
            },
            20s);
    }

    // From Device Name, where the focus is after Save: the terminal, field by field, and its key.
    bool typeTerminal(const QString &name, const QString &address, quint16 port, const QString &commKey)
    {
        return typeTerminalFields(*run_, name, address, port) &&
               run_->keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a")}) && run_->type(commKey);
    }

    WindowRun &window() { return *run_; }
    quint16 refusingPort() const { return refusing_.port(); }

private:
    SimProcess refusing_;
    QTemporaryDir dir_;
    QString bin_;
    rollmere::testing::ServerProcess server_;
    XServer x_;
    std::unique_ptr<WindowRun> run_;
};

QString refusalScreens()
{
    const QString screens =
        QCoreApplication::applicationDirPath() + QStringLiteral("/window-refusal-screens");
    QDir().mkpath(screens);
    return screens;
}

} // namespace

TEST(WindowUnderX, ATerminalThatRefusesTheKeyGetsACardWithTheKeyField)
{
    testing_support::ensureApp();
    const QString screens = refusalScreens();
    RefusalRun refusal;
    ASSERT_TRUE(refusal.start(screens)) << "the window did not start with a saved base URL";
    WindowRun &run = refusal.window();
    EXPECT_EQ(Look::keyFieldPixels(run.shot(QStringLiteral("01-no-card.png"))), 0);
    ASSERT_TRUE(refusal.typeTerminal(QStringLiteral("Front door"), QStringLiteral("127.0.0.1"),
                                     refusal.refusingPort(), QStringLiteral("1")));
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    QImage seen;
    EXPECT_TRUE(until(
        [&] {
            seen = run.shot(QStringLiteral("02-refused.png"));
            return Look::keyFieldPixels(seen) > 200;
        },
        30s))
        << "the refused terminal's card shows no comm key field (02-refused.png)";
    EXPECT_GT(Look::pixelsOf(seen, rollmere::window::disconnectedColor), 20) << "no red \"Disconnected\"";
    const std::optional<int> status = run.quit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// What the window says of a refused and of a silent terminal: a red message for the refusal, and
// no key field for a terminal that never answers.
TEST(WindowUnderX, ARefusalIsSaidInRedAndASilentUdpTerminalAsksForNoKey)
{
    testing_support::ensureApp();
    const QString screens = refusalScreens();
    // A UDP port on loopback where nothing answers: datagrams arrive and are never read.
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));

    RefusalRun refusal;
    ASSERT_TRUE(refusal.start(screens)) << "the window did not start with a saved base URL";
    WindowRun &run = refusal.window();
    ASSERT_TRUE(refusal.typeTerminal(QStringLiteral("Front door"), QStringLiteral("127.0.0.1"),
                                     refusal.refusingPort(), QStringLiteral("1")));
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    QImage refused;
    EXPECT_TRUE(until(
        [&] {
            refused = run.shot(QStringLiteral("03-refused-said.png"));
            return Look::errorBarPixels(refused) > 10000 && Look::keyFieldPixels(refused) > 200;
        },
        30s))
        << "no red message and key field for the refused Connect (03-refused-said.png)";
    const int oneCardRed = Look::pixelsOf(refused, rollmere::window::disconnectedColor);
    ASSERT_GT(oneCardRed, 20) << "no red \"Disconnected\" in 03-refused-said.png";

    // The silent terminal over UDP, typed from Device Name (three fields back from Password); then
    // the check box (space unchecks it) and Connect.
    ASSERT_TRUE(
        run.keys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab")}));
    ASSERT_TRUE(refusal.typeTerminal(QStringLiteral("Yard"), QStringLiteral("127.0.0.2"), silent.localPort(),
                                     QStringLiteral("0")));
    ASSERT_TRUE(run.keys(
        {QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Tab"), QStringLiteral("space")}));
    // Its attempt ends after the terminal time-out (5 s), long after the refusal's message went:
    // then its own card says "Disconnected" too (twice the red), its message is red, and the only
    // key field is still the refused terminal's.
    QImage silentCard;
    EXPECT_TRUE(until(
        [&] {
            silentCard = run.shot(QStringLiteral("04-silent-said.png"));
            return Look::pixelsOf(silentCard, rollmere::window::disconnectedColor) > oneCardRed * 3 / 2 &&
                   Look::errorBarPixels(silentCard) > 10000;
        },
        30s))
        << "no card and red message for the silent terminal (04-silent-said.png)";
    EXPECT_LE(Look::keyFieldPixels(silentCard), Look::keyFieldPixels(refused) + 50)
        << "the silent terminal's card asks for a key (04-silent-said.png)";
    const std::optional<int> status = run.quit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// The servers the operator saves, by keys alone: Save fills the users tab with the check's answer;
// the attendance tab shows no page count before any list, and while a slow page is on its way the
// page whose rows are on screen; Edit then Save, of the same server or another, connects the
// terminal again. Quit then ends the program within a second although no terminal answers: the one
// that stopped answering once connected (over UDP), and one whose Connect waits on a UDP port that
// nobody reads.
TEST(WindowUnderX, SavedServersFillTheTabsResumeTheTerminalsAndQuitWaitsForNoDeadTerminal)
{
    using rollmere::testing::ServerProcess;
    testing_support::ensureApp();
    const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/window-server-screens");
    QDir(screens).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(screens));
    QTemporaryDir dir;
    const QString bin = writeFakePing(dir);
    ASSERT_FALSE(bin.isEmpty());
    const QString preferences = dir.filePath(QStringLiteral("preferences.ini"));

    // The first server (ten users) answers its first list 1.5 s late; the second, with three users of
    // its own and two rows a page, every list.
    ServerProcess first;
    ASSERT_TRUE(
        first.start(qEnvironmentVariable("ROLLMERE_SERVER"), QStringLiteral("demo"), 10s,
                    {QStringLiteral("--fault"), QStringLiteral("/api/attendance-list:delay1500:0:1")}))
        << first.errorText().toStdString();
    const QString seed = dir.filePath(QStringLiteral("second.json"));
    {
        QFile file(seed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"users": [)"
                   R"({"id": 1001, "name": "Ada Brook", "card_no": "7001", "user_type": 3, "shift": 0},)"
                   R"({"id": 1002, "name": "Ben Carr", "card_no": "7002", "user_type": 3, "shift": 0},)"
                   R"({"id": 1003, "name": "Cleo Dunn", "card_no": "7003", "user_type": 3, "shift": 0}],)"
                   R"("settings": {"first_shift_start": "08:00", "first_shift_late": "08:15",)"
                   R"("first_shift_absent": "10:00", "first_shift_end": "14:00"}})");
    }
    ServerProcess second;
    ASSERT_TRUE(second.start(qEnvironmentVariable("ROLLMERE_SERVER"), seed, 10s,
                             {QStringLiteral("--per-page"), QStringLiteral("2"), QStringLiteral("--fault"),
                              QStringLiteral("/api/attendance-list:delay1500:0:0")}))
        << second.errorText().toStdString();
    SimProcess terminal;
    ASSERT_TRUE(terminal.start({QStringLiteral("--users"), QStringLiteral("3"), QStringLiteral("--punches"),
                                QStringLiteral("40"), QStringLiteral("--comm-key"), QStringLiteral("0")}));
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));

    XServer x;
    ASSERT_TRUE(x.start({1366, 768})) << "no Xvfb could start";
    WindowRun run(x, screens);
    ASSERT_TRUE(run.start({QStringLiteral("--preferences"), preferences, QStringLiteral("--secret-file"),
                           dir.filePath(QStringLiteral("secrets.ini"))},
                          bin));
    const auto saved = [&](const QString &url) {
        return until(
            [&] {
                return QSettings(preferences, QSettings::IniFormat)
                           .value(QStringLiteral("schoolAttendanceBaseURLSharedPreferencesKey"))
                           .toString() == url;
            },
            20s);
    };
    const auto tabs = [&](const QString &key, int times) { return run.keys(QStringList(times, key)); };

    // Save: the users tab fills with the check's answer, nothing else asked for.
    ASSERT_TRUE(run.focus());
    ASSERT_TRUE(run.mouse({run.geometry().width() / 2, 20}, 1));
    ASSERT_TRUE(run.type(first.baseUrl()));
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    ASSERT_TRUE(saved(first.baseUrl())) << "the base URL was not saved";
    EXPECT_TRUE(until([&] { return Look::tableRows(run.shot(QStringLiteral("01-saved.png"))) >= 5; }, 10s))
        << "the users tab stays empty after Save (01-saved.png)";

    // Before any list, the attendance tab shows no page count; once the first list came, it does.
    // Six Tabs lead from Device Name, where Save left the keyboard, to the tabs.
    ASSERT_TRUE(tabs(QStringLiteral("Tab"), 6));
    ASSERT_TRUE(run.keys({QStringLiteral("Right")}));
    QImage seen = run.shot(QStringLiteral("02-before-any-list.png"));
    ASSERT_TRUE(Look::paginationBand(seen).found()) << "no attendance tab in 02-before-any-list.png";
    EXPECT_EQ(Look::inkOf(Look::pageParts(seen).label), 0)
        << "a page count before any list (02-before-any-list.png)";
    EXPECT_TRUE(until(
        [&] { return Look::inkOf(Look::pageParts(run.shot(QStringLiteral("03-first-list.png"))).label) > 0; },
        10s))
        << "no page label once the list came (03-first-list.png)";

    // The terminal over UDP, typed from Device Name; the check box (space unchecks it), Connect.
    ASSERT_TRUE(run.keys({QStringLiteral("Left")}));
    ASSERT_TRUE(tabs(QStringLiteral("shift+Tab"), 6));
    ASSERT_TRUE(
        typeTerminalFields(run, QStringLiteral("Front door"), QStringLiteral("127.0.0.1"), terminal.port()));
    ASSERT_TRUE(run.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space"),
                          QStringLiteral("Tab"), QStringLiteral("space")}));
    ASSERT_TRUE(
        until([&] { return Look::connectedPixels(run.shot(QStringLiteral("04-connected.png"))) > 20; }, 40s))
        << "the terminal did not connect (04-connected.png)";

    // Edit (six Shift+Tabs back from Connect) stops the terminal; Enter saves the same address again
    // and connects it again.
    ASSERT_TRUE(tabs(QStringLiteral("shift+Tab"), 6));
    ASSERT_TRUE(run.keys({QStringLiteral("space")}));
    EXPECT_TRUE(
        until([&] { return Look::connectedPixels(run.shot(QStringLiteral("05-edit.png"))) == 0; }, 10s))
        << "Edit left the terminal connected (05-edit.png)";
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    EXPECT_TRUE(until(
        [&] { return Look::connectedPixels(run.shot(QStringLiteral("06-same-server.png"))) > 20; }, 40s))
        << "Save of the same server did not connect the terminal again (06-same-server.png)";

    // Edit (one Shift+Tab back from Device Name) and another server: the terminal connects to it, and
    // the users tab shows that server's three users.
    ASSERT_TRUE(run.keys({QStringLiteral("shift+Tab"), QStringLiteral("space"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(run.type(second.baseUrl()));
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    ASSERT_TRUE(saved(second.baseUrl())) << "the second base URL was not saved";
    EXPECT_TRUE(until(
        [&] {
            seen = run.shot(QStringLiteral("07-other-server.png"));
            return Look::connectedPixels(seen) > 20 && Look::tableRows(seen) == 3;
        },
        40s))
        << "no connected card and three users from the other server (07-other-server.png)";

    // The attendance tab while every list takes 1.5 s: once its rows came and nothing more is on its
    // way, Next (five Tabs from the tabs: Refresh, the table, First, Previous, Next) changes nothing
    // until the next page has come, and then the label and the rows together.
    ASSERT_TRUE(tabs(QStringLiteral("Tab"), 6));
    ASSERT_TRUE(run.keys({QStringLiteral("Right")}));
    Look::PageParts before;
    ASSERT_TRUE(until(
        [&] {
            QTest::qWait(2000);
            const QImage now = run.shot(QStringLiteral("08-page-one.png"));
            const Look::PageParts parts = Look::pageParts(now);
            const bool settled = Look::tableRows(now) == 2 && Look::inkOf(parts.label) > 0 &&
                                 parts.label == before.label && parts.rows == before.rows;
            before = parts;
            return settled;
        },
        40s))
        << "the first page's two rows and its label did not settle (08-page-one.png)";
    ASSERT_TRUE(tabs(QStringLiteral("Tab"), 5));
    before = Look::pageParts(run.shot(QStringLiteral("09-before-next.png")));
    ASSERT_TRUE(run.keys({QStringLiteral("space")}));
    QTest::qWait(400);
    Look::PageParts parts = Look::pageParts(run.shot(QStringLiteral("10-next-on-its-way.png")));
    EXPECT_TRUE(parts.label == before.label)
        << "the label changed before the page came (10-next-on-its-way.png)";
    EXPECT_TRUE(parts.rows == before.rows) << "10-next-on-its-way.png";
    EXPECT_TRUE(until(
        [&] {
            parts = Look::pageParts(run.shot(QStringLiteral("11-page-two.png")));
            return parts.label != before.label;
        },
        10s))
        << "the label never showed the next page (11-page-two.png)";
    EXPECT_TRUE(parts.rows != before.rows) << "the label moved on without the rows (11-page-two.png)";

    // No terminal answers any more: the connected one goes silent, and a Connect to a UDP port that
    // nobody reads waits for its answer. Back to the users tab and Device Name (five Shift+Tabs to
    // the tabs, six more): the form still says UDP.
    terminal.tell("restart 60000");
    ASSERT_TRUE(tabs(QStringLiteral("shift+Tab"), 5));
    ASSERT_TRUE(run.keys({QStringLiteral("Left")}));
    ASSERT_TRUE(tabs(QStringLiteral("shift+Tab"), 6));
    ASSERT_TRUE(
        typeTerminalFields(run, QStringLiteral("Yard"), QStringLiteral("127.0.0.2"), silent.localPort()));
    ASSERT_TRUE(run.keys({QStringLiteral("Return")}));
    QTest::qWait(1000);
    ASSERT_TRUE(until([&] { return silent.hasPendingDatagrams(); }, 5s))
        << "the Connect never reached the port";
    run.shot(QStringLiteral("12-quitting.png"));
    const std::optional<std::chrono::milliseconds> took = run.timedQuit();
    ASSERT_TRUE(took.has_value()) << "Ctrl+Q did not end the program with status 0";
    EXPECT_LE(*took, 1000ms) << "from Ctrl+Q to the program's end";
    std::printf("Quit with two silent terminals: %lld ms from the key press to the end\n",
                static_cast<long long>(took->count()));
}
