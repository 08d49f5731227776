#pragma once

#include <QLabel>

namespace rollmere::window {

// A one-line label that never widens its window: a text longer than its width ends in "…" and is
// shown whole in its tooltip and to screen readers. It keeps one line's height when empty, so a
// line that comes and goes moves nothing below it.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Replaces the text (text() keeps it whole, `keptTail` included). When the line is too narrow,
    // `text` is shortened and `keptTail` stays whole after it: a time at the end is never cut.
    // `detail` adds to the tooltip, after the whole text, and is never painted.
    void showText(const QString &text, const QString &keptTail = {}, const QString &detail = {});
    // The text as painted now.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTip();

    QString head_;
    QString keptTail_;
    QString detail_;
};

} // namespace rollmere::window
