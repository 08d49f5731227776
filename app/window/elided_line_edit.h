#pragma once

#include <QLineEdit>

namespace rollmere::window {

// A line edit that, while it does not have the focus, shows a text too long for it with "…" at the
// end instead of a cut, and the whole text in its tooltip (never a masked one). With the focus it
// edits as any line edit does.
class ElidedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ElidedLineEdit(QWidget *parent = nullptr);

    // The text as painted now: the whole display text, or its start and "…".
    QString shownText() const;
    // Where the text is drawn.
    QRect textSpace() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool cut() const;
    void updateTip();
};

} // namespace rollmere::window
