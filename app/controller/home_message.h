#pragma once

#include <cstdint>

#include <QMetaType>
#include <QString>

namespace rollmere {

// What a message tells the operator, for the screen to colour it.
enum class MessageKind {
    // A note or a guard's answer ("Please wait..").
    Info,
    // The action worked ("Base url is correct").
    Success,
    // The action failed, or something the operator relies on went wrong.
    Error,
};

// One message of the home screen's message bar.
struct HomeMessage
{
    MessageKind kind = MessageKind::Info;
    QString text;
    // The terminal the message is about, whose card the screen brings into view; empty for none.
    QString terminalId;
    // Counts the messages from 1: each new one has the next number, so a screen drawn from the state
    // sees which it has not shown yet.
    std::uint64_t number = 0;

    bool operator==(const HomeMessage &) const = default;
};

} // namespace rollmere

Q_DECLARE_METATYPE(rollmere::HomeMessage)
