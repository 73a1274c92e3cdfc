#pragma once
// ShortcutProbe: whether another program on the desktop already owns a key combination as its own global
// shortcut, so that it fires there as well as in Pelm. Grabs that Pelm's own keyboard tap holds do not
// count. Called on the main thread; the answer never blocks it.

#include <QCoroTask>

#include "platform/KeyboardTap.h"

namespace pelm {

class ShortcutProbe {
public:
    virtual ~ShortcutProbe() = default;

    // True when another program holds `combination` (exact modifiers; Caps Lock and NumLock in any state).
    // False when nobody does, and when the desktop cannot be asked.
    [[nodiscard]] virtual QCoro::Task<bool> isTakenByAnotherProgram(KeyGrab combination) = 0;
};

}  // namespace pelm
