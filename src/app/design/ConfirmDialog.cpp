/*
 * Builds the message box, wires the two callbacks to it and opens it, returning while it is still
 * on screen. The outcome therefore reaches the caller through the callbacks, not through the
 * return value.
 */
#include "app/design/ConfirmDialog.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/design/LightLook.h"

namespace pelm {

QMessageBox* openConfirmDialog(QWidget* parent, const ConfirmText& text, std::function<void()> onConfirm,
                               std::function<void()> onClosed) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QString::fromLatin1(kConfirmDialogName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(text.title);
    box->setText(text.title);
    box->setInformativeText(text.message);
    QPushButton* confirm = box->addButton(text.confirmButton, QMessageBox::DestructiveRole);
    confirm->setObjectName(QString::fromLatin1(kConfirmButtonName));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QString::fromLatin1(kCancelButtonName));
    // Return pressed straight away and Escape both choose Cancel, so confirming takes a deliberate
    // press.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    applyLightLook(box);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, onConfirm = std::move(onConfirm)](QAbstractButton* pressed) {
                         if (pressed == confirm && onConfirm) {
                             onConfirm();
                         }
                     });
    // Escape and the window's close button end in this signal too, so onClosed does not depend on
    // which button was pressed.
    QObject::connect(box, &QMessageBox::finished, box, [onClosed = std::move(onClosed)](int) {
        if (onClosed) {
            onClosed();
        }
    });
    box->open();
    // Valid only until the box closes; a caller that keeps it needs a QPointer.
    return box;
}

}  // namespace pelm
