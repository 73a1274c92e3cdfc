#include "hotkey/HotkeyConflictDetector.h"

#include "hotkey/ShortcutLabel.h"

namespace pelm {

QCoro::Task<std::optional<QString>> HotkeyConflictDetector::conflict(HandsFreeBinding binding) {
    // 1. The combination as the desktop takes it: the key with exactly these modifiers.
    const KeyGrab combination{binding.key.rawValue, binding.modifiers.rawValue(), false};
    // 2.-3. Ask the desktop anew whether another program holds it.
    const bool taken = co_await probe_.isTakenByAnotherProgram(combination);
    if (!taken) {
        co_return std::nullopt;
    }
    // 4.
    co_return warning(binding);
}

QString HotkeyConflictDetector::warning(const HandsFreeBinding& binding) {
    return QStringLiteral(
               "Conflicts with system hotkey %1 — Pelm will still fire but so will the system binding.")
        .arg(shortcutLabel(binding.modifiers, binding.key));
}

}  // namespace pelm
