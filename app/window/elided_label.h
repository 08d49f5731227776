#pragma once

#include <QLabel>

namespace rollmere::window {

// A one-line label that never widens its window: a text longer than its width ends in "…" and is
// shown whole in its tooltip and to screen readers.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Replaces the text (text() keeps it whole).
    void showText(const QString &text);
    // The text as painted now.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTip();
};

} // namespace rollmere::window
