#pragma once

#include <QFrame>
#include <QLineEdit>

#include "app/window/elided_label.h"
#include "app/window/elided_line_edit.h"

namespace rollmere::window {

// A single-line text field inside an outline that carries its label. Too narrow, the label and
// the text (while the field has no focus) end in "…" and show whole in their tooltips.
class LabeledField : public QFrame
{
    Q_OBJECT

public:
    LabeledField(const QString &label, const QString &objectName, QWidget *parent = nullptr);

    ElidedLineEdit *edit() const { return edit_; }
    QString label() const { return label_->text(); }

    // Replaces the text unless it already reads so, which keeps the cursor while the operator types.
    void showText(const QString &text);

protected:
    // A click on the label or the outline is a click into the field.
    void mousePressEvent(QMouseEvent *event) override;

private:
    ElidedLabel *label_;
    ElidedLineEdit *edit_;
};

} // namespace rollmere::window
