#include "app/program/FocusedWidgetText.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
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

}  // namespace pelm
