#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace rollmere::window {

// Draws a ring in the focus colour around the control of `window` that has the keyboard focus: a
// field's whole outline, a tab bar's current tab, a button, a check box, a table. When that control
// lies in a widget whose "focusGroup" property is true (a terminal card), that widget gets a ring
// too. The rings lie just outside what they mark, on the surface it sits on, and follow it as it
// moves, scrolls or goes.
class FocusRing : public QObject
{
    Q_OBJECT

public:
    explicit FocusRing(QWidget *window);

    // Width of the ring and the gap between it and what it marks.
    static constexpr int width = 2;
    static constexpr int gap = 1;

    // What each ring marks now, in that widget's own coordinates (empty when no ring shows).
    struct Mark
    {
        QPointer<QWidget> widget;
        QRect rect;
    };
    QList<Mark> marks() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *focused);
    void place();
    void watch(QWidget *widget);

    QWidget *window_;
    QPointer<QWidget> focused_;
    // One outline per mark: the control's, then its group's. A surface that goes takes its outline
    // with it; another is made when needed.
    QList<QPointer<QWidget>> outlines_;
    QList<QPointer<QWidget>> watched_;
    QTimer placeSoon_;
};

} // namespace rollmere::window
