#include "app/window/screenshot_run.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "app/services/http_exchange.h"
#include "common/debug_log.h"

namespace rollmere::window {

namespace {

using namespace std::chrono_literals;

QCoro::Task<bool> prepare(HomeController *controller, WindowOptions options)
{
    co_await controller->loadStoredSettings();
    if (!options.baseUrl.isEmpty()) {
        controller->setBaseUrlText(options.baseUrl);
        if (!co_await controller->saveBaseUrl()) {
            writeLogLine(stderr, LogPriority::Error,
                         "rollmere: the server at " + printableUrl(options.baseUrl).toStdString() +
                             " did not accept the base URL");
            co_return false;
        }
    }
    if (options.terminalHost.isEmpty())
        co_return true;
    ConnectionForm form;
    form.address = options.terminalHost;
    form.port = options.terminalPort;
    form.commKey = options.commKey.isEmpty() ? controller->state().commKeyText : options.commKey;
    form.useTcp = !options.udp;
    co_await controller->connectTerminal(form);
    const TerminalCardState *terminal = controller->state().terminal(form.address);
    if (!terminal || !terminal->connected()) {
        writeLogLine(stderr, LogPriority::Error,
                     "rollmere: could not connect to " + form.address.toStdString() + ":" +
                         form.port.toStdString());
        co_return false;
    }
    // Connect leaves the indicator at 1 of 1; ask for the real page count.
    co_await controller->fetchAttendanceList();
    co_return true;
}

QCoro::Task<> run(QPointer<HomeController> controller, QPointer<HomeWindow> window, WindowOptions options)
{
    int status = 1;
    try {
        // Off screen there is no screen to fit: the picture shows the window as designed.
        window->resize(HomeWindow::designSize);
        window->show();
        const bool ready = co_await prepare(controller.data(), options);
        if (!window)
            co_return;
        window->showTab(options.tab);
        // Let the tab's data arrive, layouts settle and the messages fade before the picture.
        for (int i = 0; i < 50; ++i) {
            QTimer settle;
            settle.setSingleShot(true);
            settle.start(200ms);
            co_await settle;
            if (!window)
                co_return;
            if (i >= 3 && window->snackBar()->currentText().isEmpty())
                break;
        }
        const QPixmap picture = window->grab();
        if (!picture.save(options.screenshotFile, "PNG")) {
            writeLogLine(stderr, LogPriority::Error,
                         "rollmere: could not write " + options.screenshotFile.toStdString());
        } else {
            writeLogLine(stderr, LogPriority::Info,
                         "rollmere: wrote " + options.screenshotFile.toStdString() + " (" +
                             std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + ")");
            status = ready ? 0 : 1;
        }
    } catch (const std::exception &e) {
        writeLogLine(stderr, LogPriority::Error, std::string("rollmere: ") + e.what());
    } catch (...) {
        writeLogLine(stderr, LogPriority::Error, "rollmere: unknown failure while taking the picture");
    }
    QCoreApplication::exit(status);
}

} // namespace

void startScreenshot(HomeController &controller, HomeWindow &window, WindowOptions options)
{
    // A QCoro task starts at once and keeps running after its task object is dropped, so this call
    // returns at the first suspension.
    run(&controller, &window, std::move(options));
}

} // namespace rollmere::window
