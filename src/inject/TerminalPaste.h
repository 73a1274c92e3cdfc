#pragma once
// Terminals by their window class, and how each takes pasted text. A terminal's Ctrl+V is no paste: it
// passes the control character to the program running in it (where it may be a command).

#include <QString>

namespace pelm {

enum class TerminalPaste {
    notATerminal,  // an application whose Ctrl+V pastes
    ctrlShiftV,    // a terminal that pastes the clipboard on Ctrl+Shift+V
    typedOnly,     // a terminal with no key that pastes the clipboard, as it comes: the text is typed
};

// How the application of `windowClass` (the class half of its window's WM_CLASS) takes a paste; unknown
// classes are not terminals.
TerminalPaste terminalPasteFor(const QString& windowClass);

}  // namespace pelm
