#pragma once

#include <QCheckBox>

namespace rollmere::window {

// A check box whose title ends in "…" when its share of a row is too narrow for it, shown whole in
// its tooltip; text() and the screen reader keep the whole title.
class ElidedCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    ElidedCheckBox(const QString &text, QWidget *parent = nullptr);

    // The title as painted now.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace rollmere::window
