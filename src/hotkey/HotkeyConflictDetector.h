#pragma once
// HotkeyConflictDetector: warns when the hands-free combination is also another program's global shortcut
// on this desktop (on X11: another client holds a grab of it), so that it fires there as well as in
// Pelm. Only the hands-free binding is checked. Main thread; the desktop is asked anew on every call.

#include <optional>

#include <QCoroTask>
#include <QString>

#include "hotkey/HotkeyBindings.h"
#include "platform/ShortcutProbe.h"

namespace pelm {

class HotkeyConflictDetector {
public:
    // `probe` must outlive the detector.
    explicit HotkeyConflictDetector(ShortcutProbe& probe) : probe_(probe) {}

    // The warning for `binding`, or nullopt when nothing else uses it (or the desktop cannot be asked).
    [[nodiscard]] QCoro::Task<std::optional<QString>> conflict(HandsFreeBinding binding);

    // "Conflicts with system hotkey Ctrl+Alt+D — Pelm will still fire but so will the system binding."
    static QString warning(const HandsFreeBinding& binding);

private:
    ShortcutProbe& probe_;
};

}  // namespace pelm
