#include "app/window/screenshot_run.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "app/services/http_exchange.h"

namespace rollmere::window {

namespace {

using namespace std::chrono_literals;

QCoro::Task<bool> prepare(HomeController *controller, WindowOptions options)
{
    co_await controller->loadStoredSettings();
    if (!options.baseUrl.isEmpty()) {
        controller->setBaseUrlText(options.baseUrl);
        if (!co_await controller->saveBaseUrl()) {
            std::fprintf(stderr, "rollmere: the server at %s did not accept the base URL\n",
                         qPrintable(printableUrl(options.baseUrl)));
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
        std::fprintf(stderr, "rollmere: could not connect to %s:%s\n", qPrintable(form.address),
                     qPrintable(form.port));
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
            std::fprintf(stderr, "rollmere: could not write %s\n", qPrintable(options.screenshotFile));
        } else {
            std::fprintf(stderr, "rollmere: wrote %s (%dx%d)\n", qPrintable(options.screenshotFile),
                         picture.width(), picture.height());
            status = ready ? 0 : 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rollmere: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "rollmere: unknown failure while taking the picture\n");
    }
    QCoreApplication::exit(status);
}

} // namespace

void startScreenshot(HomeController &controller, HomeWindow &window, WindowOptions options)
{
    run(&controller, &window, std::move(options));
}

} // namespace rollmere::window
