#pragma once
// Keycode: one key, named by its macOS virtual key code. Bindings, the hotkey engine and the stored
// "bindings.json" all speak in these codes; the platform layer translates the desktop's own key codes
// to them at its boundary.

#include <compare>
#include <cstdint>
#include <functional>

#include <QString>

namespace pelm {

struct Keycode {
    std::uint16_t rawValue = 0;

    constexpr Keycode() = default;
    constexpr explicit Keycode(std::uint16_t raw) : rawValue(raw) {}

    static const Keycode escape;
    static const Keycode rightCommand;
    static const Keycode leftCommand;
    static const Keycode leftShift;
    static const Keycode leftOption;
    static const Keycode leftControl;
    static const Keycode rightShift;
    static const Keycode rightOption;
    static const Keycode rightControl;
    static const Keycode fn;
    static const Keycode d;
    static const Keycode v;
    static const Keycode l;
    static const Keycode space;

    // "RightOption" and the like for the modifier keys and Escape, "kc(2)" for every other code.
    QString description() const;

    friend constexpr bool operator==(Keycode, Keycode) = default;
};

inline constexpr Keycode Keycode::escape{53};
inline constexpr Keycode Keycode::rightCommand{54};
inline constexpr Keycode Keycode::leftCommand{55};
inline constexpr Keycode Keycode::leftShift{56};
inline constexpr Keycode Keycode::leftOption{58};
inline constexpr Keycode Keycode::leftControl{59};
inline constexpr Keycode Keycode::rightShift{60};
inline constexpr Keycode Keycode::rightOption{61};
inline constexpr Keycode Keycode::rightControl{62};
inline constexpr Keycode Keycode::fn{63};
inline constexpr Keycode Keycode::d{2};
inline constexpr Keycode Keycode::v{9};
inline constexpr Keycode Keycode::l{37};
inline constexpr Keycode Keycode::space{49};

}  // namespace pelm

template <>
struct std::hash<pelm::Keycode> {
    std::size_t operator()(pelm::Keycode keycode) const noexcept {
        return std::hash<std::uint16_t>{}(keycode.rawValue);
    }
};
