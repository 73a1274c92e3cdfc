#pragma once
// The three shortcuts that start a dictation: push-to-talk (hold one modifier key), the wand (hold a
// key with exact modifiers) and hands-free (press a key with exact modifiers to toggle). Plain values,
// built by the controller field by field from the stored bindings, without masking or validation.

#include <cstdint>

#include "hotkey/Keycode.h"
#include "hotkey/ModifierMask.h"

namespace pelm {

struct PTTBinding {
    // The key held to talk; the engine acts on it only when it is one of the modifier keys.
    Keycode modifier = Keycode::rightOption;
    // How long the key must be held before the dictation starts; 0 starts at once.
    std::int64_t minHoldMs = 150;

    static PTTBinding defaults() { return {}; }
    friend bool operator==(const PTTBinding&, const PTTBinding&) = default;
};

struct WandBinding {
    ModifierMask modifiers = ModifierMask::control;
    Keycode key = Keycode::l;

    static WandBinding defaults() { return {}; }
    friend bool operator==(const WandBinding&, const WandBinding&) = default;
};

struct HandsFreeBinding {
    ModifierMask modifiers = ModifierMask::control | ModifierMask::option;
    Keycode key = Keycode::d;
    // The silence time-out of a hands-free dictation; the controller's, not the engine's.
    std::int64_t silenceTimeoutMs = 3000;

    static HandsFreeBinding defaults() { return {}; }

    // At least two modifier bits: a combination, not a single modifier.
    bool isValidCombo() const {
        const auto raw = modifiers.rawValue();
        return (raw & (raw - 1)) != 0;
    }

    friend bool operator==(const HandsFreeBinding&, const HandsFreeBinding&) = default;
};

// The modifier family of a push-to-talk key (command for either Command key, and so on), or an empty
// mask when the key is not a modifier key and push-to-talk can never start on it.
ModifierMask modifierFamily(Keycode key);

}  // namespace pelm
