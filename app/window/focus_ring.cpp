#include "app/window/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTabBar>

#include "app/window/labeled_field.h"
#include "app/window/window_colors.h"

namespace rollmere::window {

namespace {

// The drawn ring: a rounded frame that takes no clicks.
class Outline final : public QWidget
{
public:
    explicit Outline(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(focusRingColor, FocusRing::width);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal half = FocusRing::width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 7, 7);
    }
};

// The part of `focused` that the ring goes around, and the widget whose coordinates it is in.
FocusRing::Mark controlMark(QWidget *focused)
{
    for (QWidget *w = focused->parentWidget(); w; w = w->parentWidget())
        if (auto *field = qobject_cast<LabeledField *>(w))
            return {field, field->rect()};
    if (auto *tabs = qobject_cast<QTabBar *>(focused))
        return {tabs, tabs->currentIndex() >= 0 ? tabs->tabRect(tabs->currentIndex()) : QRect()};
    return {focused, focused->rect()};
}

QWidget *groupOf(QWidget *focused)
{
    for (QWidget *w = focused->parentWidget(); w; w = w->parentWidget())
        if (w->property("focusGroup").toBool())
            return w;
    return nullptr;
}

// Whether a ring around `rect` of `widget` lies wholly inside `host`.
bool fitsIn(QWidget *host, QWidget *widget, const QRect &outer)
{
    return host->rect().contains(QRect(widget->mapTo(host, outer.topLeft()), outer.size()));
}

} // namespace

FocusRing::FocusRing(QWidget *window) : QObject(window), window_(window)
{
    placeSoon_.setSingleShot(true);
    placeSoon_.setInterval(0);
    connect(&placeSoon_, &QTimer::timeout, this, &FocusRing::place);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
    outlines_.resize(2);
}

QList<FocusRing::Mark> FocusRing::marks() const
{
    QList<Mark> marks;
    QWidget *focused = focused_;
    // Only a control that Tab reaches: a label selectable by the mouse has no ring.
    if (!focused || !focused->isVisible() || !(focused->focusPolicy() & Qt::TabFocus) ||
        !window_->isAncestorOf(focused))
        return marks;
    const Mark control = controlMark(focused);
    if (control.rect.isEmpty())
        return marks;
    marks << control;
    if (QWidget *group = groupOf(focused))
        marks << Mark{group, group->rect()};
    return marks;
}

void FocusRing::follow(QWidget *focused)
{
    focused_ = focused;
    for (const QPointer<QWidget> &w : std::as_const(watched_))
        if (w)
            w->removeEventFilter(this);
    watched_.clear();
    if (focused && window_->isAncestorOf(focused))
        for (QWidget *w = focused; w && w != window_; w = w->parentWidget())
            watch(w);
    place();
}

void FocusRing::watch(QWidget *widget)
{
    widget->installEventFilter(this);
    watched_ << widget;
}

void FocusRing::place()
{
    const QList<Mark> marks = this->marks();
    for (qsizetype i = 0; i < outlines_.size(); ++i) {
        if (i >= marks.size() || !marks[i].widget) {
            if (outlines_[i])
                outlines_[i]->hide();
            continue;
        }
        if (!outlines_[i])
            outlines_[i] = new Outline(window_);
        QWidget *outline = outlines_[i];
        QWidget *widget = marks[i].widget;
        const int out = width + gap;
        const QRect outer = marks[i].rect.adjusted(-out, -out, out, out);
        // The ring lives in the nearest surface that has room for it, so no edge cuts it, and
        // scrolls with what it marks.
        QWidget *host = widget->parentWidget() ? widget->parentWidget() : window_;
        while (host != window_ && host->parentWidget() && !fitsIn(host, widget, outer))
            host = host->parentWidget();
        const QRect geometry(widget->mapTo(host, outer.topLeft()), outer.size());
        // Placing it again only when it moved keeps a repaint from asking for another.
        if (outline->parentWidget() == host && outline->geometry() == geometry && outline->isVisible())
            continue;
        if (outline->parentWidget() != host)
            outline->setParent(host);
        outline->setGeometry(geometry);
        outline->raise();
        outline->show();
    }
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::LayoutRequest:
        placeSoon_.start();
        break;
    case QEvent::Paint:
        // A tab bar moves its current tab without moving itself.
        if (watched == focused_.data() && qobject_cast<QTabBar *>(focused_.data()))
            placeSoon_.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace rollmere::window
