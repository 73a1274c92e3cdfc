#pragma once
// What the settings page takes from its host besides the controller surface: how to make the sign-in
// sheet (built by the shell), another shortcut recorder than the shared `KeyRecorder`, and the version
// text. Every hook may be left empty; the page then degrades or falls back as each one says.

#include <cstdint>
#include <functional>

#include <QString>

#include "app/recorder/KeyRecorder.h"

class QDialog;
class QWidget;

namespace pelm {

// What a shortcut recorder accepts: one modifier key alone (push-to-talk) or a key with modifiers.
using ShortcutCaptureMode = KeyRecorder::Mode;

// Receives a capture: the key code and the modifier flags (ModifierMask bits).
using ShortcutCaptured = KeyRecorder::OnCapture;

struct SettingsHooks {
    // A new sign-in sheet over `parent`; the page opens it window-modal and deletes it when it closes.
    // Empty: "Sign In" does nothing.
    std::function<QDialog*(QWidget* parent)> signInSheet;
    // A new recorder control in `parent` that calls `captured` for every capture. Empty: a `KeyRecorder`.
    std::function<QWidget*(ShortcutCaptureMode mode, ShortcutCaptured captured, QWidget* parent)> recorder;
    // The "Version" row's text; empty: the version this program was built with.
    QString versionText;
};

}  // namespace pelm
