#include "app/design/Sheet.h"

namespace pelm {

void openSheet(QPointer<QDialog>& current, const SheetFactory& make, QWidget* parent) {
    if (current || !make) {
        return;
    }
    QDialog* sheet = make(parent);
    if (sheet == nullptr) {
        return;
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    current = sheet;
    sheet->open();
}

}  // namespace pelm
