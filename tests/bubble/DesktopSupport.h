#pragma once
// Helpers of the bubble's desktop cases: X properties read back with xprop, the pointer driven with
// xdotool, and (from the shared support) a light window manager started for the cases that need one.

#include <QString>
#include <QStringList>

#include "support/WindowManager.h"

namespace pelm::testing {

// Runs a desktop tool and returns its standard output ("" when it failed to run).
QString runTool(const QString& program, const QStringList& arguments);

// Moves the pointer to (x, y) on the root window and clicks the left button there.
void clickAt(int x, int y);

}  // namespace pelm::testing
