#include "app/program/FocusedWidgetText.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include "platform/linux/QtX11Display.h"

namespace pelm {

namespace {

// Qt's focus widget; while Qt counts no window of ours active, the focus widget of our window that has the
// keyboard focus. A keyboard grab leaves the focus where it is, yet Qt deactivates the window until the
// grab ends: our own push-to-talk key's grab too, whose end (once its release is answered on the tap's
// thread) can reach Qt after the dictation's text. None when the focus is on another application's window.
QWidget* focusedWidget() {
    if (QWidget* focus = QApplication::focusWidget()) {
        return focus;
    }
    const std::optional<xcb_window_t> focusWindow = inputFocusWindow();
    if (!focusWindow) {
        return nullptr;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto holder = std::find_if(windows.begin(), windows.end(), [&](const QWidget* window) {
        return window->isVisible() && window->internalWinId() == *focusWindow;
    });
    return holder != windows.end() ? (*holder)->focusWidget() : nullptr;
}

}  // namespace

bool FocusedWidgetText::insertIntoFocusedField(const QString& text) {
    QWidget* focus = focusedWidget();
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
    QWidget* focus = focusedWidget();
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
