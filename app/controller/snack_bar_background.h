#pragma once

namespace rollmere {

// Background of a message in the home screen's snack bar. Only the base-URL check colours its
// messages; every other message uses the default background.
enum class SnackBarBackground {
    Default,
    Green,
    Red,
};

} // namespace rollmere
