/*
 * Gives a key code a readable name, or its number when it has none here.
 */
#include "hotkey/Keycode.h"

namespace pelm {

QString Keycode::description() const {
    switch (rawValue) {
        // Case labels must be constants, which the header's constexpr definitions provide; two
        // named keys with the same code would be duplicate labels and fail to compile.
        case escape.rawValue:
            return QStringLiteral("Escape");
        case rightCommand.rawValue:
            return QStringLiteral("RightCommand");
        case leftCommand.rawValue:
            return QStringLiteral("LeftCommand");
        case leftShift.rawValue:
            return QStringLiteral("LeftShift");
        case leftOption.rawValue:
            return QStringLiteral("LeftOption");
        case leftControl.rawValue:
            return QStringLiteral("LeftControl");
        case rightShift.rawValue:
            return QStringLiteral("RightShift");
        case rightOption.rawValue:
            return QStringLiteral("RightOption");
        case rightControl.rawValue:
            return QStringLiteral("RightControl");
        case fn.rawValue:
            return QStringLiteral("Fn");
        // Also takes keys that have a constant but no case: Keycode::space gives "kc(49)".
        default:
            return QStringLiteral("kc(%1)").arg(rawValue);
    }
}

}  // namespace pelm
