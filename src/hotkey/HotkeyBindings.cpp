/*
 * Folds the left and right key of a modifier into the one mask that the engine looks for in an
 * event's flags to tell a press from a release.
 */
#include "hotkey/HotkeyBindings.h"

namespace pelm {

ModifierMask modifierFamily(Keycode key) {
    switch (key.rawValue) {
        case Keycode::rightCommand.rawValue:
        case Keycode::leftCommand.rawValue:
            return ModifierMask::command;
        case Keycode::leftShift.rawValue:
        case Keycode::rightShift.rawValue:
            return ModifierMask::shift;
        case Keycode::leftOption.rawValue:
        case Keycode::rightOption.rawValue:
            return ModifierMask::option;
        case Keycode::leftControl.rawValue:
        case Keycode::rightControl.rawValue:
            return ModifierMask::control;
        case Keycode::fn.rawValue:
            return ModifierMask::fn;
        default:
            // Every mask contains the empty one, so the engine tests isEmpty() before contains().
            return {};
    }
}

}  // namespace pelm
