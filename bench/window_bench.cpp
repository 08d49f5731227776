// The window under the offscreen platform: from process start to the first drawn frame (next to a
// bare widget's first frame), a redraw of the whole window holding 100,000 users and a full
// attendance page (next to the same window empty), and the longest the event loop stands still
// while those users arrive, with the Save's check and with a Refresh.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/controller/home_controller.h"
#include "app/window/home_window.h"
#include "app/window/theme.h"
#include "bench/app_bench_support.h"
#include "common/debug_log.h"

namespace {

using namespace std::chrono_literals;

// Ends the program once the first paint of `widget` has been drawn and flushed: the paint of a
// whole window runs in one go, so a zero timer started at its first paint event fires after it.
class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QWidget *widget) { widget->installEventFilter(this); }

protected:
    // Returns false in every case, so the paint event still reaches the widget and the frame is
    // really drawn.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            // The first paint alone counts; the filter is taken off so that later events do not
            // pass through here.
            seen_ = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] {
                std::printf("frame\n");
                // Standard output is a pipe when the parent measures, and so is buffered. Without
                // the flush the line would leave only at exit, and the teardown would be counted
                // too.
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

// Child mode: one window shown, exits after its first frame.
int firstFrameChild(int argc, char *argv[], bool home)
{
    QApplication app(argc, argv);
    if (!home) {
        QWidget bare;
        bare.resize(1280, 860);
        FirstFrame watch(&bare);
        bare.show();
        return app.exec();
    }
    rollmere::setDebugLogEnabled(false);
    rollmere::window::applyTheme(app);
    QTemporaryDir dir;
    rollmere::HomeControllerOptions options;
    options.sync.preferences =
        rollmere::Preferences::iniFile(dir.filePath(QStringLiteral("preferences.ini")));
    rollmere::HomeController controller(options);
    rollmere::window::HomeWindow window(controller);
    FirstFrame watch(&window);
    window.show();
    controller.attach();
    return app.exec();
}

// Takes a copy to sort. With the odd counts used here it is the true middle: index 4 of nine
// starts, index 15 of 31 redraws. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time from starting this program in child mode to its "frame" line.
double firstFrameMs(const QString &mode)
{
    // A new process for each sample, so the figure includes loading the program and setting up Qt,
    // which a second window in this process would not show.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-frame"), mode});
    // Output may arrive in pieces, so this waits until a whole line is there. The 20 seconds apply
    // to each wait; a timeout, or a child that ends without a line, gives -1, which callers must
    // not take for a time.
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(20000))
            return -1;
    }
    // Taken as soon as the line is there, before waiting for the child to end, so its shutdown is
    // not measured.
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (!child.readLine().startsWith("frame"))
        return -1;
    // Lets the child finish first, so that it does not compete with the next start being timed.
    child.waitForFinished(10000);
    return elapsed;
}

// Runs `work` to its end and returns the longest the event loop stood still meanwhile: what the
// operator feels.
double longestStallMs(const std::function<void()> &work)
{
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    work();
    ticker.stop();
    return std::max(longest, sinceTick.nsecsElapsed() / 1e6);
}

// One redraw as every state update makes it: the state is drawn into the widgets, pending layouts
// are applied and the whole window is painted.
double redrawMs(rollmere::HomeController &controller, rollmere::window::HomeWindow &window, int times)
{
    std::vector<double> each;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer clock;
        clock.start();
        // What every state update does: the window draws the whole state again.
        Q_EMIT controller.stateChanged();
        // Layout changes wait as posted events. Only this type is delivered, for all receivers, so
        // other pending work stays out of the figure.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // repaint() paints before it returns, whereas update() would only schedule the painting
        // and leave it outside the clock.
        window.repaint();
        each.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(each);
}

// Today's attendance of `users` users in one group, so that the server's first page is full.
QByteArray fullPageSubmission(int users)
{
    // An object keyed by user id, starting at 1001. For i = 12 the key is "1013", the status 1 +
    // 12 % 3 = 1 and the check-in "08:02"; the remainder by 10 keeps the minutes at two digits.
    nlohmann::json attendance = nlohmann::json::object();
    for (int i = 0; i < users; ++i)
        attendance[std::to_string(1001 + i)] = {{"status", 1 + i % 3},
                                                {"check_in", "08:0" + std::to_string(i % 10)},
                                                {"check_out", "16:30"},
                                                {"card_no", "C" + std::to_string(1001 + i)}};
    const nlohmann::json body = {
        {"attendance_groups",
         nlohmann::json::array({{{"date", QDate::currentDate().toString(Qt::ISODate).toStdString()},
                                 {"user_type", 3},
                                 {"shift", 0},
                                 {"department_id", 1},
                                 {"session_id", 1},
                                 {"semester_id", 1},
                                 {"remark", nullptr},
                                 {"attendance", attendance}}})}};
    return QByteArray::fromStdString(body.dump());
}

int redrawBench(QApplication &app, int users, const appbench::Rows &rows)
{
    rollmere::setDebugLogEnabled(false);
    rollmere::window::applyTheme(app);
    QTemporaryDir dir;
    const QString seedFile = dir.filePath(QStringLiteral("seed.json"));
    {
        QFile file(seedFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray::fromStdString(appbench::serverSeed(users).dump()));
    }
    appbench::Server server;
    if (!server.start(QStringLiteral(APP_BENCH_SERVER), seedFile)) {
        std::fprintf(stderr, "window_bench: the server did not start\n");
        return 1;
    }
    const int status = appbench::postJson(server.baseUrl() + QStringLiteral("/api/attendance-store"),
                                          fullPageSubmission(40));
    if (status != 200) {
        std::fprintf(stderr, "window_bench: the server answered the submission with %d\n", status);
        return 1;
    }

    rollmere::HomeControllerOptions options;
    options.sync.preferences =
        rollmere::Preferences::iniFile(dir.filePath(QStringLiteral("preferences.ini")));
    // The figure is the redraw: a slow users answer is reported below, not cut off.
    options.sync.server.timeouts.users = std::chrono::minutes(3);
    rollmere::HomeController controller(options);
    rollmere::window::HomeWindow window(controller);
    window.show();
    QCoro::waitFor(controller.loadStoredSettings());
    appbench::pump(200ms);

    constexpr int times = 31;
    const double emptyUsers = redrawMs(controller, window, times);
    window.showTab(1);
    appbench::pump(100ms);
    const double emptyAttendance = redrawMs(controller, window, times);
    window.showTab(0);

    controller.setBaseUrlText(server.baseUrl());
    bool saved = false;
    const double saveStallMs = longestStallMs([&] { saved = QCoro::waitFor(controller.saveBaseUrl()); });
    if (!saved) {
        // The base-URL check fetches every user; a server that takes longer than its time limit
        // leaves nothing to draw.
        std::fprintf(stderr, "window_bench: the base URL was not accepted (the users list did not arrive in "
                             "time)\n");
        for (const QString &tab : {QStringLiteral("users tab with %1 users").arg(users),
                                   QStringLiteral("attendance tab with a full page")})
            rows.add(QStringLiteral("window"),
                     QStringLiteral("redraw, ") + tab + QStringLiteral(" / empty window"),
                     QStringLiteral("no data"),
                     appbench::ms(tab.startsWith(QLatin1Char('u')) ? emptyUsers : emptyAttendance),
                     QStringLiteral("-"), QStringLiteral("<= 16 ms"), QStringLiteral("MISSED"));
        return 1;
    }
    appbench::pump(100ms);
    QElapsedTimer clock;
    clock.start();
    const double refreshStallMs = longestStallMs([&] { QCoro::waitFor(controller.fetchUsers()); });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.repaint();
    const double usersArrive = clock.nsecsElapsed() / 1e6;
    QCoro::waitFor(controller.fetchAttendanceList());
    appbench::pump(200ms);
    const std::size_t heldUsers = controller.state().serverUsers.size();
    const std::size_t heldRows = controller.state().serverAttendances.size();

    const double fullUsers = redrawMs(controller, window, times);
    window.showTab(1);
    appbench::pump(100ms);
    const double fullAttendance = redrawMs(controller, window, times);

    std::printf(
        "redraw, users tab: empty %.2f ms, %zu users %.2f ms; attendance tab: empty %.2f ms, %zu rows "
        "%.2f ms; %zu users from request to drawn %.1f ms, event loop still for at most %.1f ms (Save: "
        "%.1f ms); peak memory %.1f MB\n",
        emptyUsers, heldUsers, fullUsers, emptyAttendance, heldRows, fullAttendance, heldUsers, usersArrive,
        refreshStallMs, saveStallMs, appbench::ownPeakRssMb());
    const bool loaded = heldUsers == static_cast<std::size_t>(users) && heldRows > 0;
    rows.add(QStringLiteral("window"),
             QStringLiteral("redraw, users tab with %1 users / empty window").arg(heldUsers),
             appbench::ms(fullUsers), appbench::ms(emptyUsers), appbench::ratio(fullUsers / emptyUsers),
             QStringLiteral("<= 16 ms"), appbench::verdict(loaded && fullUsers <= 16));
    rows.add(
        QStringLiteral("window"),
        QStringLiteral("redraw, attendance tab with a full page of %1 rows / empty window").arg(heldRows),
        appbench::ms(fullAttendance), appbench::ms(emptyAttendance),
        appbench::ratio(fullAttendance / emptyAttendance), QStringLiteral("<= 16 ms"),
        appbench::verdict(loaded && fullAttendance <= 16));
    rows.add(QStringLiteral("window"),
             QStringLiteral("%1 users: request to the table drawn (answer read on a worker thread)")
                 .arg(heldUsers),
             appbench::ms(usersArrive), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
             QStringLiteral("info"));
    const struct
    {
        const char *with;
        double stallMs;
    } stalls[] = {{"Refresh", refreshStallMs}, {"the Save's check", saveStallMs}};
    for (const auto &stall : stalls)
        rows.add(QStringLiteral("window"),
                 QStringLiteral("%1 users: longest the event loop stood still while they arrived with %2")
                     .arg(heldUsers)
                     .arg(QString::fromLatin1(stall.with)),
                 appbench::ms(stall.stallMs), QStringLiteral("-"), QStringLiteral("-"),
                 QStringLiteral("<= 50 ms"), appbench::verdict(loaded && stall.stallMs <= 50));
    rows.add(QStringLiteral("window"), QStringLiteral("%1 users: peak memory of the window").arg(heldUsers),
             QString::number(appbench::ownPeakRssMb(), 'f', 1) + QStringLiteral(" MB"), QStringLiteral("-"),
             QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("info"));
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // As the window program runs: one allocator arena for the event loop and the worker that reads
    // large answers.
    mallopt(M_ARENA_MAX, 1);
#endif
    // Child mode, before anything else is built.
    if (argc == 3 && std::string_view(argv[1]) == "--first-frame")
        return firstFrameChild(argc, argv, std::string_view(argv[2]) == "home");

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The window's first frame and its redraw with 100,000 users, offscreen."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rows"), QStringLiteral("Append the table rows to FILE."), QStringLiteral("FILE")},
        {QStringLiteral("quick"), QStringLiteral("Three starts of each window instead of nine.")},
        {QStringLiteral("users"), QStringLiteral("Users on the server (default 100000)."),
         QStringLiteral("N")},
    });
    parser.process(app);
    const appbench::Rows rows(parser.value(QStringLiteral("rows")));
    const int starts = parser.isSet(QStringLiteral("quick")) ? 3 : 9;
    const int users = parser.isSet(QStringLiteral("users"))
                          ? std::clamp(parser.value(QStringLiteral("users")).toInt(), 1, 1000000)
                          : 100000;

    std::vector<double> home, bare;
    for (int i = 0; i < starts; ++i) {
        bare.push_back(firstFrameMs(QStringLiteral("bare")));
        home.push_back(firstFrameMs(QStringLiteral("home")));
    }
    const double homeMs = median(home);
    const double bareMs = median(bare);
    std::printf("first frame: home window %.1f ms, bare widget %.1f ms (medians of %d)\n", homeMs, bareMs,
                starts);
    const bool framed = homeMs > 0 && bareMs > 0;
    rows.add(QStringLiteral("window"), QStringLiteral("start to first drawn frame / bare widget"),
             appbench::ms(homeMs), appbench::ms(bareMs), appbench::ratio(homeMs / bareMs),
             QStringLiteral("<= 500 ms"), appbench::verdict(framed && homeMs <= 500));

    const int status = redrawBench(app, users, rows);
    return framed ? status : 1;
}
