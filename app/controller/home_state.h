#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "app/controller/home_message.h"
#include "app/controller/server_picture.h"
#include "app/controller/terminal_connection.h"

namespace rollmere {

// One terminal's card: what the home screen shows of its connection.
struct TerminalCardState
{
    QString id;
    QString name;
    QString ip;
    int port = 0;
    bool useTcp = true;
    ConnectionStatus status = ConnectionStatus::Opening;
    // The card reads "Connected" or not from this.
    bool isConnected = false;
    ConnectionReason reason = ConnectionReason::None;
    // Why it is not connected; empty while it is.
    QString endReason;
    // While reconnecting: when the next attempt starts (invalid while one runs).
    QDateTime nextAttempt;
    DownloadProgress progress;
    TerminalSummary summary;
    // How many users the terminal holds.
    std::size_t users = 0;
    // The card asks for the comm key: it was not kept, or the terminal refused it.
    bool needsCommKey = false;
    // Users of this terminal's punches whose records the server does not know and so holds back.
    std::size_t unknownUsers = 0;
    // Why the server does not hold this terminal's punches yet (a punch waiting too long, a failing
    // users or settings request, unknown users); empty when nothing is wrong.
    QString attention;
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
