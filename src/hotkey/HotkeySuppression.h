#pragma once
// Which keys the keyboard tap reports and which it swallows, for the three bindings.
//
// Reported: the push-to-talk key, the wand's and the hands-free key, and Escape (it cancels hands-free);
// no other key leaves the tap. Swallowed: the push-to-talk key with any modifiers (only when it is a
// modifier key: a letter swallowed that way could not be typed anywhere), and each combination with its
// exact modifiers, including its auto-repeats and release. Escape is not swallowed. The decision does not
// depend on the engine: a combination that the engine ignores at the moment is swallowed all the same.

#include "hotkey/HotkeyBindings.h"
#include "platform/KeyboardTap.h"

namespace pelm {

KeyboardWatch suppressionWatch(const PTTBinding& ptt, const WandBinding& wand, const HandsFreeBinding& combo);

}  // namespace pelm
