#include "app/window/labeled_field.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace rollmere::window {

LabeledField::LabeledField(const QString &label, const QString &objectName, QWidget *parent)
    : QFrame(parent), label_(new ElidedLabel(this)), edit_(new ElidedLineEdit(this))
{
    label_->showText(label);
    setObjectName(objectName + QStringLiteral("Field"));
    setProperty("outlined", true);
    label_->setObjectName(QStringLiteral("fieldLabel"));
    edit_->setObjectName(objectName);
    edit_->setFrame(false);
    edit_->setAccessibleName(label);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(0);
    layout->addWidget(label_);
    layout->addWidget(edit_);
    setFocusProxy(edit_);
}

void LabeledField::showText(const QString &text)
{
    if (edit_->text() != text)
        edit_->setText(text);
}

void LabeledField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && edit_->isEnabled()) {
        edit_->setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

} // namespace rollmere::window
