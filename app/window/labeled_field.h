#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>

namespace rollmere::window {

// A single-line text field inside an outline that carries its label.
class LabeledField : public QFrame
{
    Q_OBJECT

public:
    LabeledField(const QString &label, const QString &objectName, QWidget *parent = nullptr);

    QLineEdit *edit() const { return edit_; }
    QString label() const { return label_->text(); }

    // Replaces the text unless it already reads so, which keeps the cursor while the operator types.
    void showText(const QString &text);

private:
    QLabel *label_;
    QLineEdit *edit_;
};

} // namespace rollmere::window
