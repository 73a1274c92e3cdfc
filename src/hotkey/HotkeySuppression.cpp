/*
 * Derives the tap's observed keys and grabs from the three bindings alone; it keeps no state, so
 * changed bindings need a new call.
 */
#include "hotkey/HotkeySuppression.h"

#include <algorithm>

namespace pelm {
namespace {

template <typename Value>
void addOnce(std::vector<Value>& values, const Value& value) {
    if (std::find(values.begin(), values.end(), value) == values.end()) {
        values.push_back(value);
    }
}

}  // namespace

KeyboardWatch suppressionWatch(const PTTBinding& ptt, const WandBinding& wand,
                               const HandsFreeBinding& combo) {
    KeyboardWatch watch;
    // The default bindings give 61, 37, 2, 53; a key shared by two bindings is listed once.
    for (const Keycode key : {ptt.modifier, wand.key, combo.key, Keycode::escape}) {
        addOnce(watch.observedKeys, key.rawValue);
    }
    if (!modifierFamily(ptt.modifier).isEmpty()) {
        // With true the key is taken under any modifiers, so the 0 does not mean "none held".
        addOnce(watch.grabs, KeyGrab{ptt.modifier.rawValue, 0, true});
    }
    addOnce(watch.grabs, KeyGrab{wand.key.rawValue, wand.modifiers.rawValue(), false});
    addOnce(watch.grabs, KeyGrab{combo.key.rawValue, combo.modifiers.rawValue(), false});
    return watch;
}

}  // namespace pelm
