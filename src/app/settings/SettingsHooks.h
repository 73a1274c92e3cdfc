#pragma once
// What the settings page takes from its host besides the controller surface: how to make the sign-in
// sheet and the shortcut recorder (both built elsewhere, by the shell and the dashboard), and the
// version text. Every hook may be left empty; the page then degrades as each one says.

#include <cstdint>
#include <functional>

#include <QString>

class QDialog;
class QWidget;

namespace pelm {

// What a shortcut recorder accepts: one modifier key alone (push-to-talk) or a key with modifiers.
enum class ShortcutCaptureMode { singleModifier, combo };

// Receives a capture: the key code and the modifier flags (ModifierMask bits).
using ShortcutCaptured = std::function<void(std::uint16_t keycode, std::uint64_t modifierFlags)>;

struct SettingsHooks {
    // A new sign-in sheet over `parent`; the page opens it window-modal and deletes it when it closes.
    // Empty: "Sign In" does nothing.
    std::function<QDialog*(QWidget* parent)> signInSheet;
    // A new recorder control in `parent` that calls `captured` for every capture. Empty: the shortcut
    // rows show their binding and a disabled "Change shortcut" button.
    std::function<QWidget*(ShortcutCaptureMode mode, ShortcutCaptured captured, QWidget* parent)> recorder;
    // The "Version" row's text; empty: the version this program was built with.
    QString versionText;
};

}  // namespace pelm
