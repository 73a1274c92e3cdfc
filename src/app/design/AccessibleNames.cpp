/*
 * Gives a scrolling area and both of its scroll bars the same accessible name.
 */
#include "app/design/AccessibleNames.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace pelm {

void nameScrollArea(QAbstractScrollArea& area, const QString& name) {
    area.setAccessibleName(name);
    area.verticalScrollBar()->setAccessibleName(name);
    area.horizontalScrollBar()->setAccessibleName(name);
}

}  // namespace pelm
