#pragma once

#include <QString>

namespace rollmere {

// Background of a message in the home screen's snack bar. Only the base-URL check colours its
// messages; every other message uses the default background.
enum class SnackBarBackground {
    Default,
    Green,
    Red,
};

// Where the server link shows a message to the operator: the home screen's snack bar, or a
// recorder in tests.
class OperatorMessages
{
public:
    virtual ~OperatorMessages() = default;

    virtual void showMessage(QString text, SnackBarBackground background = SnackBarBackground::Default) = 0;
};

} // namespace rollmere
