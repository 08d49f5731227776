#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "app/controller/home_message.h"
#include "app/controller/server_picture.h"
#include "app/controller/terminal_snapshot.h"

namespace rollmere {

// One terminal's card: its snapshot, and what the card says of it.
struct TerminalCardState : TerminalSnapshot
{
    // The card's terminal: its host as named, at most one card per host.
    QString id;
    // Its state in an office's words, the next step included ("The terminal does not answer; trying
    // again at 10:42:05. Check …"), and that next step alone; the protocol's words are the
    // snapshot's detail, for a tooltip. While connected: what the server lacks of its punches, if
    // anything (its reason is then ServerProblem).
    QString reasonText;
    QString nextStepText;
    // The card asks for the comm key: it was not kept, or the terminal refused it.
    bool needsCommKey = false;
};

// Everything the home screen shows. Changed only by HomeController, which emits stateChanged()
// after every change; the server's part is written by its ServerBrowser.
struct HomeState : ServerPicture
{
    // The terminals in the order they were connected, then the remembered ones that wait for their
    // comm key; at most one per address.
    std::vector<TerminalCardState> terminals;

    // The connection form.
    QString terminalNameText = QStringLiteral("Device");
    QString addressText = QStringLiteral("192.168.0.5");
    QString portText = QStringLiteral("4370");
    // The comm key; pre-filled from the preferences' default comm key.
    QString commKeyText;
    bool useTcp = true;

    // The base-URL bar.
    QString baseUrlText;
    QString baseUrl;
    bool isSavingBaseUrl = false;
    bool isEditingBaseUrl = false;

    bool isConnecting = false;
    bool isRefreshing = false;
    bool isDisconnecting = false;

    // 0 "Users Data", 1 "Attendances Data From Server": what Refresh reloads.
    int selectedTabIndex = 0;

    // The newest message for the message bar; number 0 before any.
    HomeMessage message;

    const TerminalCardState *terminal(const QString &id) const
    {
        for (const TerminalCardState &card : terminals)
            if (card.id == id)
                return &card;
        return nullptr;
    }
};

} // namespace rollmere
