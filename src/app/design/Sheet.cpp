/*
 * Opens dialogs one at a time through a guarded pointer held by the caller, and gives them their
 * common look.
 */
#include "app/design/Sheet.h"

#include "app/design/LightLook.h"
#include "app/design/PelmTheme.h"

namespace pelm {

void openSheet(QPointer<QDialog>& current, const SheetFactory& make, QWidget* parent) {
    if (current || !make) {
        return;
    }
    QDialog* sheet = make(parent);
    if (sheet == nullptr) {
        return;
    }
    // Deletion on close also clears the guarded `current`, which lets the next call open a sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    current = sheet;
    sheet->open();
}

void applySheetLook(QDialog* sheet) {
    applyLightLook(sheet);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, PelmTheme::surface());
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);
}

}  // namespace pelm
