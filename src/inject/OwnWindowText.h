#pragma once
// Pelm's own window as the target of a dictation. Synthetic keys sent there would press its controls
// (every space a click of the focused button), and a paste would wait for the clipboard that this very
// thread serves; the toolkit puts the text into the focused field instead. The application gives the
// toolkit's implementation, tests a fake. For the wand the same focused field tells its selection, which a
// synthetic Ctrl+C would not read (it would copy a list's current item, and replace the user's clipboard).
// Main thread.

#include <QString>

namespace pelm {

class OwnWindowText {
public:
    virtual ~OwnWindowText() = default;

    // Inserts `text` at the cursor of the focused text field of our window with the keyboard focus (also
    // while a keyboard grab has the toolkit count it inactive), as a paste would; false, with nothing
    // changed, when the focus is on something that takes no text or on none of our windows.
    virtual bool insertIntoFocusedField(const QString& text) = 0;

    // The text selected in the focused widget of that same window; empty when nothing is selected there,
    // when that widget hides its text (a password), or when none of our windows has the keyboard focus.
    virtual QString selectedTextInFocusedField() const = 0;
};

}  // namespace pelm
