#pragma once

#include <QPixmap>
#include <QWidget>

namespace rollmere::window {

// The round mark of the footer, painted in code (also the window's icon).
class QuellmarkLogo : public QWidget
{
    Q_OBJECT

public:
    explicit QuellmarkLogo(QWidget *parent = nullptr);

    // The mark at `size` pixels, with a transparent outside of the circle.
    static QPixmap picture(int size);

    QSize sizeHint() const override { return {50, 50}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace rollmere::window
