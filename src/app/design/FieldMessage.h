#pragma once
// A message that appears in answer to what the user did (a refused sign-in, a term already in the
// vocabulary, a key that does not work), for a screen-reader user as well as on screen, and tied to the
// field it is about.
//
// The message becomes the description of its field, for a screen reader that comes to the field later,
// and a notification that appears over the line showing it, named after the field and the message
// ("Password: The e-mail address or the password is wrong."), which a screen reader speaks wherever the
// focus is (Orca 43 speaks no description that changes: Qt 6.4's bridge sends that in a form it cannot
// read).

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/design/SpokenNotification.h"

namespace pelm {

class FieldMessage {
public:
    // How a screen reader comes to speak a message about a field.
    enum class Heard {
        asItAppears,  // the notification naming the field appears
        // The caller hands the field the keyboard next, and a screen reader speaks the field with its
        // description, the message: a notification as well would have it heard twice.
        asTheFieldTakesTheKeyboard,
    };

    // `line` is the widget that shows the messages; it must outlive this.
    explicit FieldMessage(QWidget& line);

    // `message` now stands about `field` (a field, or the button that was used); empty: none. A change
    // is told: the field's description becomes the message, and the notification naming the field and
    // the message appears. The same message about the same field is not told again; a message that went
    // and came back is. Set before a hidden line shows, it is heard as the line shows. A field that loses
    // its message loses its description without a word.
    void set(QWidget& field, const QString& message, Heard heard = Heard::asItAppears);
    // `message` stands about no field (the service failed, not something typed): told as set() tells,
    // the line named by the message alone, no field described.
    void setWithoutField(const QString& message);
    void clear();

    const QString& message() const noexcept { return message_; }

private:
    void tell(QWidget* field, const QString& message, Heard heard);

    QWidget& line_;
    SpokenNotification notification_;
    QPointer<QWidget> field_;
    QString message_;
};

// The keyboard goes to `field` when `used`, what the user just acted from, has it still: a button about to
// be disabled or hidden by its own press, whose focus Qt would otherwise hand to the window's next control
// (a screen reader then says that control, and the next Space presses it), or the field where Return sent
// a form whose answer is about another field.
void returnFocusToField(const QWidget& used, QWidget& field);

}  // namespace pelm
