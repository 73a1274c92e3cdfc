#pragma once
// A sheet over a screen: a window-modal dialog, one at a time, deleted when it closes.

#include <functional>

#include <QDialog>
#include <QPointer>

class QWidget;

namespace pelm {

// Builds a new sheet over its parent, or none.
using SheetFactory = std::function<QDialog*(QWidget* parent)>;

// Opens the sheet `make` builds over `parent` and keeps it in `current`; does nothing while `current`
// still shows one, or when there is no factory or it makes no sheet.
void openSheet(QPointer<QDialog>& current, const SheetFactory& make, QWidget* parent);

// The look of every sheet: the forced light look on a white window.
void applySheetLook(QDialog* sheet);

}  // namespace pelm
