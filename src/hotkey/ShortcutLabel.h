#pragma once
// How a key combination reads on Linux: the modifiers as Ctrl, Alt, Super and Shift (in that order),
// then the key, joined by "+", for example "Ctrl+Alt+D" or "Right Alt". A key is named by its place on a
// US keyboard; a key without a name here reads as its code, "kc(50)".

#include <QString>

#include "hotkey/Keycode.h"
#include "hotkey/ModifierMask.h"

namespace pelm {

QString keyLabel(Keycode key);
QString shortcutLabel(ModifierMask modifiers, Keycode key);

}  // namespace pelm
