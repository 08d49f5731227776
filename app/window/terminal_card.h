#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/controller/home_state.h"
#include "app/window/elided_label.h"
#include "app/window/labeled_field.h"

namespace rollmere::window {

// One terminal: its name, address and port, whether it is connected or reconnecting and why, the
// download progress while its tables come in, a field for its comm key when the card asks for one,
// and its Reconnect and Disconnect buttons. Its height is the same in every state: the line of the
// reason is there when empty, and the key field sits beside the buttons.
class TerminalCard : public QFrame
{
    Q_OBJECT

public:
    explicit TerminalCard(const QString &terminalId, QWidget *parent = nullptr);

    const QString &terminalId() const { return terminalId_; }
    void render(const TerminalCardState &terminal, bool isDisconnecting);

    // The controls in the order Tab visits them, hidden ones included.
    QList<QWidget *> focusChain() const;

Q_SIGNALS:
    void disconnectClicked(const QString &terminalId);
    // `commKey` is what the card's comm key field holds (empty when it shows none).
    void reconnectClicked(const QString &terminalId, const QString &commKey);

private:
    QString terminalId_;
    ElidedLabel *title_;
    ElidedLabel *address_;
    QLabel *status_;
    ElidedLabel *progress_;
    LabeledField *commKey_;
    QPushButton *reconnect_;
    QPushButton *disconnect_;
};

} // namespace rollmere::window
