#pragma once
// The confirmation asked before a destructive action: a window-modal message box with a title, a
// message, one destructive button and Cancel. It opens without blocking (no nested event loop) and
// deletes itself when closed. Tests find it by its object name and press its buttons by theirs.

#include <functional>

#include <QString>

class QMessageBox;
class QWidget;

namespace pelm {

inline constexpr const char* kConfirmDialogName = "confirmDialog";
inline constexpr const char* kConfirmButtonName = "confirmButton";
inline constexpr const char* kCancelButtonName = "cancelButton";

struct ConfirmText {
    QString title;
    QString confirmButton;
    QString message;
};

// Opens the dialog over `parent`'s window. `onConfirm` runs when the destructive button is pressed;
// `onClosed` runs once on every close, whichever way (after `onConfirm`).
QMessageBox* openConfirmDialog(QWidget* parent, const ConfirmText& text, std::function<void()> onConfirm,
                               std::function<void()> onClosed = {});

}  // namespace pelm
