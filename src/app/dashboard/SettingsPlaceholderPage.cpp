/*
 * Builds a static page once in its constructor, with nothing to refresh later.
 */
#include "app/dashboard/SettingsPlaceholderPage.h"

#include <QBoxLayout>

#include "app/dashboard/PageParts.h"

namespace pelm {

SettingsPlaceholderPage::SettingsPlaceholderPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Pelm \u2014 Settings"));
    QBoxLayout* column = fixedColumn(this, 920, 18);
    column->addWidget(
        pageTitleBlock(QStringLiteral("Settings"), QStringLiteral("Settings will appear here.")));
    // Takes up the spare height, so the title block stays at the top.
    column->addStretch(1);
}

}  // namespace pelm
