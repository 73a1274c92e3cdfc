#pragma once
// What the keyboard tap needs to know of the X server's live keyboard map: the modifier family of each
// modifier key, by its key symbol (Alt, Meta, AltGr and Mode_switch are option; Super and Hyper are
// command), which X modifier bits stand for each family, and which for Caps Lock and NumLock. From it
// come the X grabs that swallow a binding whatever the lock keys' state. It also knows the keys that copy
// with Control held, and which move the caret or type.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <xcb/xcb.h>

#include "platform/KeyboardTap.h"

namespace pelm {

// One passive grab as the X server takes it: a key code and an exact modifier state (or AnyModifier).
struct X11Grab {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;

    friend auto operator<=>(const X11Grab&, const X11Grab&) = default;
};

// What a key does in a text field, pressed without Control, Alt or Super: moves the caret (with Shift it
// extends the selection), types (a character, a new line, an erasure), or something else.
enum class KeyRole : std::uint8_t { other, caret, typing };

class X11KeyboardLayout {
public:
    // The X protocol's "any modifier state" for grabs.
    static constexpr std::uint16_t anyModifier = 0x8000;

    X11KeyboardLayout() = default;

    // From the replies of GetModifierMapping (8 rows of `keycodesPerModifier` key codes, 0 for none) and
    // GetKeyboardMapping (`keysymsPerKeycode` key symbols for each key code from `firstKeycode` on).
    static X11KeyboardLayout fromMaps(std::span<const std::uint8_t> modifierMap, int keycodesPerModifier,
                                      std::uint8_t firstKeycode, std::span<const std::uint32_t> keysyms,
                                      int keysymsPerKeycode);

    // The modifier bit (event-flag layout) the key adds while held, or 0.
    std::uint64_t familyOf(std::uint8_t x11Keycode) const { return keys_[x11Keycode].family; }

    // A modifier or lock key: its changes are reported as flagsChanged.
    bool isModifierKey(std::uint8_t x11Keycode) const {
        return keys_[x11Keycode].family != 0 || keys_[x11Keycode].isLock;
    }

    // C, in any of the key's groups (toolkits take Ctrl+C from the Latin group under another alphabet), or
    // Insert: the keys that copy with Control held. Where no key has a Latin C, the key in C's place.
    bool isCopyKey(std::uint8_t x11Keycode) const { return keys_[x11Keycode].copies; }

    // By the key's first symbol.
    KeyRole roleOf(std::uint8_t x11Keycode) const { return keys_[x11Keycode].role; }

    // The X grabs that swallow `grab`: its modifiers in every way this layout expresses them, times every
    // Caps Lock and NumLock state. Empty when the key or one of its modifiers cannot be pressed here, and
    // for any-modifier grabs of keys that are not modifier keys.
    std::vector<X11Grab> grabsFor(const KeyGrab& grab) const;

private:
    struct Key {
        std::uint64_t family = 0;
        bool isLock = false;
        bool copies = false;
        KeyRole role = KeyRole::other;
    };
    struct FamilyBits {
        std::uint64_t family;
        std::vector<std::uint16_t> x11Masks;  // the X modifier bits holding a key of that family
    };

    std::array<Key, 256> keys_{};
    std::vector<FamilyBits> families_;
    std::uint16_t numLockMask_ = 0;
};

// The layout the X server on `connection` has now; nullopt when it cannot be read.
std::optional<X11KeyboardLayout> readKeyboardLayout(xcb_connection_t* connection);

}  // namespace pelm
