#pragma once

#include <QCheckBox>

namespace rollmere::window {

// A check box whose title takes a second line when its share of a row is too narrow for one, and
// ends in "…" when two are not enough, shown whole in its tooltip; text() and the screen reader keep
// the whole title. It is two lines high either way, so the row keeps its height.
class ElidedCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    ElidedCheckBox(const QString &text, QWidget *parent = nullptr);

    // The title as painted now, its lines parted by "\n".
    QString shownText() const;
    // The width the title's lines have.
    int textSpace() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace rollmere::window
