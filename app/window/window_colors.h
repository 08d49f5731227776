#pragma once

#include <QColor>

namespace rollmere::window {

// Colours that carry a meaning on the home screen; the rest of the look lives in the style sheet.
inline const QColor connectedColor{0x2e, 0x7d, 0x32};
inline const QColor disconnectedColor{0xc6, 0x28, 0x28};
inline const QColor reconnectingColor{0xb2, 0x6a, 0x00};

inline const QColor presentColor{0x2e, 0x7d, 0x32};
inline const QColor lateColor{0x29, 0x79, 0xff};
inline const QColor halfColor{0x15, 0x65, 0xc0};
inline const QColor absentColor{0xff, 0x17, 0x44};

inline const QColor snackDefaultColor{0x32, 0x32, 0x32};
inline const QColor snackGreenColor{0x2e, 0x7d, 0x32};
inline const QColor snackRedColor{0xc6, 0x28, 0x28};

// The surfaces focusable controls sit on: the scrolling page, the title area and a terminal card.
inline const QColor pageBackground{0xff, 0xff, 0xff};
inline const QColor titleAreaBackground{0xee, 0xef, 0xf1};
inline const QColor cardBackground{0xff, 0xff, 0xff};
// The ring around the control that has the keyboard focus: at least 3:1 against each surface above.
inline const QColor focusRingColor{0x1a, 0x73, 0xe8};

} // namespace rollmere::window
