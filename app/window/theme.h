#pragma once

class QApplication;

namespace rollmere::window {

// The application-wide look: one style on every platform, greys throughout, and no focus frame
// but the window's own ring.
void applyTheme(QApplication &app);

} // namespace rollmere::window
