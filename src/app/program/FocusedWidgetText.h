#pragma once
// Our own window's text fields as the target of a dictation: the text goes into the focused line edit,
// text edit or plain text edit through the toolkit's own insertion, the way a paste would put it there;
// a focus on anything else (a button, a list, the shortcut recorder) or on no window of ours takes none.
// Our window with the keyboard focus counts even while a keyboard grab has Qt count it inactive. The wand
// reads the selection of the same widgets (a selectable label's too). Main thread.

#include "inject/OwnWindowText.h"

namespace pelm {

class FocusedWidgetText final : public OwnWindowText {
public:
    bool insertIntoFocusedField(const QString& text) override;
    QString selectedTextInFocusedField() const override;
};

}  // namespace pelm
