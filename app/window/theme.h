#pragma once

class QApplication;

namespace rollmere::window {

// The application-wide look: one style on every platform, greys throughout.
void applyTheme(QApplication &app);

} // namespace rollmere::window
