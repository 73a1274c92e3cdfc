#include "app/program/FocusedWidgetText.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace pelm {

bool FocusedWidgetText::insertIntoFocusedField(const QString& text) {
    // None while no window of ours is active: the user has moved on to another application.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus); line != nullptr && !line->isReadOnly()) {
        line->insert(text);
        return true;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(focus); edit != nullptr && !edit->isReadOnly()) {
        edit->insertPlainText(text);
        return true;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus); edit != nullptr && !edit->isReadOnly()) {
        edit->insertPlainText(text);
        return true;
    }
    return false;
}

QString FocusedWidgetText::selectedTextInFocusedField() const {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus); line != nullptr) {
        // A password's characters are never handed on.
        return line->echoMode() == QLineEdit::Normal ? line->selectedText() : QString();
    }
    // The cursor's selection marks paragraph ends with U+2029; the wand's context wants line breaks.
    if (auto* edit = qobject_cast<QTextEdit*>(focus); edit != nullptr) {
        return edit->textCursor().selection().toPlainText();
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus); edit != nullptr) {
        return edit->textCursor().selection().toPlainText();
    }
    if (auto* label = qobject_cast<QLabel*>(focus); label != nullptr) {
        return label->selectedText();
    }
    return {};
}

}  // namespace pelm
