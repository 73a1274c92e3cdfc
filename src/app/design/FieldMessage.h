#pragma once
// A message that appears in answer to what the user did (a refused sign-in, a term already in the
// vocabulary, a key that does not work), for a screen-reader user as well as on screen, and tied to the
// field it is about.
//
// Qt's accessibility bridge on Linux (Qt 6.4) sends nothing for a label's new text, nor for an alert event.
// What it does send, and what a screen reader speaks, is a change of the description of the object it is
// on, and an object of the alert role that appears. So the message becomes the description of its field,
// and the line that shows it is an alert named after the field and the message ("Password: The e-mail
// address or the password is wrong."), each with its change event.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace pelm {

class FieldMessage {
public:
    // `line` is the widget that shows the messages (made an alert here); it must outlive this.
    explicit FieldMessage(QWidget& line);

    // `message` now stands about `field` (a field, or the button that was used); empty: none. A change
    // is told: the field's description becomes the message, and the line is named after the field and
    // the message and reported as appearing when it already shows. The same message about the same field
    // is not told again; a message that went and came back is. Call it before showing a hidden line:
    // showing it is its appearance. A field that loses its message loses its description without a word.
    void set(QWidget& field, const QString& message);
    // `message` stands about no field (the service failed, not something typed): told as set() tells,
    // the line named by the message alone, no field described.
    void setWithoutField(const QString& message);
    void clear();

    const QString& message() const noexcept { return message_; }

private:
    void tell(QWidget* field, const QString& message);

    QWidget& line_;
    QPointer<QWidget> field_;
    QString message_;
};

// The keyboard goes back to `field` when `used`, the button that was just pressed, has it: for a button
// about to be disabled or hidden by its own press, whose focus Qt would otherwise hand to the window's
// next control (a screen reader then says that control, and the next Space presses it).
void returnFocusToField(const QWidget& used, QWidget& field);

}  // namespace pelm
