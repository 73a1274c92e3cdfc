#pragma once
// Terminals, and how each takes pasted text. A terminal's Ctrl+V is no paste: it passes the control
// character to the program running in it (where it may be a command), as its Ctrl+C interrupts that
// program. A terminal is known by holding pseudo-terminals, whatever its window class; the class tells
// only which paste key a terminal we know has.

#include <QString>

#include "platform/DesktopWindows.h"

namespace pelm {

enum class TerminalPaste {
    notATerminal,  // an application whose Ctrl+V pastes
    ctrlShiftV,    // a terminal that pastes the clipboard on Ctrl+Shift+V
    typedOnly,     // a terminal with no key known to paste the clipboard as it comes: the text is typed
};

// How the application of `windowClass` (the class half of its window's WM_CLASS) takes a paste, by the
// classes of the terminals we know; other classes are not terminals by their class alone.
TerminalPaste terminalPasteFor(const QString& windowClass);

// How the application in front takes a paste: a terminal whose class we know gets its own key; any other
// that holds pseudo-terminals gets no key at all.
TerminalPaste terminalPasteOf(const FrontApplication& front);

}  // namespace pelm
