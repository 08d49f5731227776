#pragma once

namespace rollmere {

// Background of a message in the home screen's snack bar: the window gives each kind of message
// (MessageKind) its own.
enum class SnackBarBackground {
    Default,
    Green,
    Red,
};

} // namespace rollmere
