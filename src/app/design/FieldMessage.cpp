#include "app/design/FieldMessage.h"

#include <QAccessible>

namespace pelm {
namespace {

// What a screen reader calls `widget`: its accessible name, else what Qt makes of its text or label.
QString spokenName(QWidget& widget) {
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&widget);
    return object != nullptr ? object->text(QAccessible::Name) : widget.accessibleName();
}

}  // namespace

FieldMessage::FieldMessage(QWidget& line) : line_(line), notification_(line) {}

void FieldMessage::set(QWidget& field, const QString& message, Heard heard) {
    tell(&field, message, heard);
}

void FieldMessage::setWithoutField(const QString& message) {
    tell(nullptr, message, Heard::asItAppears);
}

void FieldMessage::tell(QWidget* field, const QString& message, Heard heard) {
    if (field_ == field && message_ == message) {
        return;
    }
    if (field_ != nullptr && field_ != field) {
        field_->setAccessibleDescription(QString());
    }
    field_ = field;
    message_ = message;
    // Qt sends the change event with each of these, also for a text it had already.
    if (field != nullptr) {
        field->setAccessibleDescription(message);
    }
    if (message.isEmpty() || heard == Heard::asTheFieldTakesTheKeyboard) {
        notification_.withdraw();
        return;
    }
    notification_.say(field != nullptr ? spokenName(*field) + QStringLiteral(": ") + message : message,
                      line_.rect());
}

void FieldMessage::clear() {
    tell(field_, QString(), Heard::asItAppears);
}

void returnFocusToField(const QWidget& used, QWidget& field) {
    // The window's own focus widget: the same while the window is in the background.
    if (used.window()->focusWidget() == &used) {
        field.setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace pelm
