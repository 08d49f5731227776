#pragma once

#include "app/controller/home_controller.h"
#include "app/window/home_window.h"
#include "app/window/window_options.h"

namespace rollmere::window {

// Saves the base URL and connects the terminal of `options` when given, shows the chosen tab with
// what came back, grabs the window into options.screenshotFile and ends the event loop with 0, or
// with 1 when a step failed (the reason on stderr).
void startScreenshot(HomeController &controller, HomeWindow &window, WindowOptions options);

} // namespace rollmere::window
