#pragma once
// Names for assistive technology of the parts Qt leaves unnamed.

#include <QString>

class QAbstractScrollArea;

namespace pelm {

// Names a scrolling area, which takes the keyboard to scroll, and its scroll bars, which a screen reader
// can move, after what it shows.
void nameScrollArea(QAbstractScrollArea& area, const QString& name);

}  // namespace pelm
