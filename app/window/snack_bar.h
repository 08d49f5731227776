#pragma once

#include <chrono>
#include <deque>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/window/snack_bar_background.h"

namespace rollmere::window {

// The transient message bar at the bottom of the window. Messages wait their turn; each is shown
// for a while, then the next one comes.
class SnackBar : public QWidget
{
    Q_OBJECT

public:
    explicit SnackBar(QWidget *parent, std::chrono::milliseconds duration = std::chrono::milliseconds(3500));

    // `terminalId`: the terminal the message is about (empty for none); it replaces that terminal's
    // messages still waiting.
    void enqueue(const QString &text, SnackBarBackground background, const QString &terminalId = {});
    // The messages about this terminal no longer hold: those waiting go, the one on show ends now.
    void withdraw(const QString &terminalId);

    // What is on screen now ("" when nothing is), for tests and screenshots.
    QString currentText() const { return showing_ ? label_->text() : QString(); }
    SnackBarBackground currentBackground() const { return current_; }
    int waiting() const { return static_cast<int>(queue_.size()); }

    // Keeps the bar along the bottom edge of its parent.
    void place();

private:
    struct Message
    {
        QString text;
        SnackBarBackground background;
        QString terminalId;
    };
    void showNext();

    QLabel *label_;
    QTimer timer_;
    std::deque<Message> queue_;
    SnackBarBackground current_ = SnackBarBackground::Default;
    QString currentTerminal_;
    bool showing_ = false;
};

} // namespace rollmere::window
