/*
 * Turns the X server's keyboard and modifier maps into per-key facts and into the list of grabs a
 * binding needs. readKeyboardLayout() fetches both maps and passes them to fromMaps(), which first
 * picks a symbol for each key, then classifies the keys by it, and last finds which modifier bits
 * carry NumLock and each modifier family. grabsFor() multiplies those bits out into exact modifier
 * states. The layout is a snapshot: after a mapping change it has to be read again.
 */
#include "platform/linux/X11KeyboardLayout.h"

#include <algorithm>

#include <X11/keysym.h>

#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {
namespace {

// These four bits are compared directly with KeyGrab::modifiers in grabsFor(), so both must use
// the same layout.
constexpr std::uint64_t shiftBit = 0x20000;
constexpr std::uint64_t controlBit = 0x40000;
constexpr std::uint64_t optionBit = 0x80000;
constexpr std::uint64_t commandBit = 0x100000;
// Must list each non-zero value that familyOfKeysym() can return: fromMaps() looks the family up
// in a list built from this array and does not check for a miss.
constexpr std::uint64_t familyBits[] = {shiftBit, controlBit, optionBit, commandBit};

constexpr int modifierRows = 8;
constexpr std::uint16_t macKeyC = 8;
constexpr std::uint16_t lockMask = 1 << 1;  // the core protocol's LockMask

std::uint64_t familyOfKeysym(std::uint32_t keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
            return shiftBit;
        case XK_Control_L:
        case XK_Control_R:
            return controlBit;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
            return optionBit;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
            return commandBit;
        default:
            return 0;
    }
}

// The cases come first because keys such as BackSpace, Return and keypad Enter have symbols above
// 0xfe00 and outside the keypad range, so the range test below would call them other. That range
// ends at XK_KP_Equal, just before XK_F1. A key without a symbol (0) is also other.
KeyRole roleOfKeysym(std::uint32_t keysym) {
    switch (keysym) {
        case XK_Left:
        case XK_Right:
        case XK_Up:
        case XK_Down:
        case XK_Home:
        case XK_End:
        case XK_Page_Up:
        case XK_Page_Down:
        case XK_Begin:
        case XK_KP_Left:
        case XK_KP_Right:
        case XK_KP_Up:
        case XK_KP_Down:
        case XK_KP_Home:
        case XK_KP_End:
        case XK_KP_Page_Up:
        case XK_KP_Page_Down:
        case XK_KP_Begin:
            return KeyRole::caret;
        case XK_BackSpace:
        case XK_Delete:
        case XK_KP_Delete:
        case XK_Return:
        case XK_KP_Enter:
        case XK_KP_Space:
            return KeyRole::typing;
        default:
            break;
    }
    // Characters: Latin-1 and the legacy character sets below the function keys' range, the keypad's
    // digits and operators, and Unicode's own symbols. Dead keys only compose with the next key.
    const bool character = (keysym >= XK_space && keysym < 0xfe00) ||
                           (keysym >= XK_KP_Multiply && keysym <= XK_KP_Equal) || keysym >= 0x01000000;
    return character ? KeyRole::typing : KeyRole::other;
}

// These symbols belong to no family, so isModifierKey() needs this separate flag to recognize
// them.
bool isLockKeysym(std::uint32_t keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock;
}

// Every non-empty combination of `masks`, each OR-ed together.
std::vector<std::uint16_t> nonEmptyCombinations(const std::vector<std::uint16_t>& masks) {
    std::vector<std::uint16_t> combinations;
    const std::size_t count = std::size_t{1} << masks.size();
    // Each bit of subset selects one mask, and starting at 1 leaves out the empty choice. Masks
    // 0x08 and 0x80 give 0x08, 0x80 and 0x88; no masks give an empty list.
    for (std::size_t subset = 1; subset < count; ++subset) {
        std::uint16_t combined = 0;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if ((subset & (std::size_t{1} << i)) != 0) {
                combined |= masks[i];
            }
        }
        combinations.push_back(combined);
    }
    return combinations;
}

}  // namespace

X11KeyboardLayout X11KeyboardLayout::fromMaps(std::span<const std::uint8_t> modifierMap,
                                              int keycodesPerModifier, std::uint8_t firstKeycode,
                                              std::span<const std::uint32_t> keysyms, int keysymsPerKeycode) {
    X11KeyboardLayout layout;
    std::array<std::uint32_t, 256> keysymOf{};
    bool hasLatinC = false;
    if (keysymsPerKeycode > 0) {
        const std::size_t perKey = static_cast<std::size_t>(keysymsPerKeycode);
        for (std::size_t index = 0; index * perKey < keysyms.size(); ++index) {
            const std::size_t keycode = firstKeycode + index;
            // Key codes have 8 bits, so a map that runs past 255 is cut off here.
            if (keycode >= keysymOf.size()) {
                break;
            }
            // The first symbol the key has; the virtual modifier keys of XKB have it in a later column.
            const auto symbols =
                keysyms.subspan(index * perKey, std::min(perKey, keysyms.size() - index * perKey));
            const auto first =
                std::find_if(symbols.begin(), symbols.end(), [](auto symbol) { return symbol != 0; });
            keysymOf[keycode] = first != symbols.end() ? *first : 0;
            // Looks at all columns, whereas Insert, the family and the role go by the first symbol
            // only.
            const bool isC = std::any_of(symbols.begin(), symbols.end(),
                                         [](auto symbol) { return symbol == XK_c || symbol == XK_C; });
            hasLatinC = hasLatinC || isC;
            layout.keys_[keycode].copies = isC || keysymOf[keycode] == XK_Insert;
        }
    }
    // The fallback needs the finished scan, since a Latin C may sit on any key. macOS code 8 maps
    // to X key code 54.
    if (const auto keyInCsPlace = x11KeycodeFromMac(macKeyC); !hasLatinC && keyInCsPlace) {
        layout.keys_[*keyInCsPlace].copies = true;
    }
    for (std::size_t keycode = 0; keycode < keysymOf.size(); ++keycode) {
        layout.keys_[keycode].family = familyOfKeysym(keysymOf[keycode]);
        layout.keys_[keycode].isLock = isLockKeysym(keysymOf[keycode]);
        layout.keys_[keycode].role = roleOfKeysym(keysymOf[keycode]);
    }

    for (const auto family : familyBits) {
        layout.families_.push_back({family, {}});
    }
    const std::size_t perRow = keycodesPerModifier > 0 ? static_cast<std::size_t>(keycodesPerModifier) : 0;
    // Each row is one modifier bit, row 0 being Shift with mask 0x01. The size test leaves out a
    // row that the map does not hold in full.
    for (int row = 0; row < modifierRows && perRow > 0 && (row + 1) * perRow <= modifierMap.size(); ++row) {
        const auto mask = static_cast<std::uint16_t>(1 << row);
        for (const auto keycode : modifierMap.subspan(row * perRow, perRow)) {
            // Leaving out the Lock row keeps numLockMask_ different from lockMask; if they were
            // equal, grabsFor() would list the same state more than once.
            if (keycode == 0 || mask == lockMask) {
                continue;
            }
            if (keysymOf[keycode] == XK_Num_Lock) {
                layout.numLockMask_ = mask;
            }
        }
    }
    // A second pass, because the NumLock row can come after a family's row and its mask must be
    // known before any family takes bits.
    for (int row = 0; row < modifierRows && perRow > 0 && (row + 1) * perRow <= modifierMap.size(); ++row) {
        const auto mask = static_cast<std::uint16_t>(1 << row);
        // The lock bits are varied separately in grabsFor(), so they must not also stand for a
        // family.
        if (mask == lockMask || mask == layout.numLockMask_) {
            continue;
        }
        for (const auto keycode : modifierMap.subspan(row * perRow, perRow)) {
            const auto family = layout.keys_[keycode].family;
            // Key code 0 marks an unused slot in the row.
            if (keycode == 0 || family == 0) {
                continue;
            }
            auto& bits = *std::find_if(layout.families_.begin(), layout.families_.end(),
                                       [family](const FamilyBits& entry) { return entry.family == family; });
            // Left and right Shift normally share a row; adding its mask twice would produce
            // duplicate grabs.
            if (std::find(bits.x11Masks.begin(), bits.x11Masks.end(), mask) == bits.x11Masks.end()) {
                bits.x11Masks.push_back(mask);
            }
        }
    }
    return layout;
}

// Builds the states family by family, then adds the lock variants. With Option on 0x08 and 0x80
// and NumLock on 0x10, an Option binding has three states times four lock variants, so 12 grabs. A
// binding without modifiers starts from state 0 and gets the lock variants alone.
std::vector<X11Grab> X11KeyboardLayout::grabsFor(const KeyGrab& grab) const {
    const auto keycode = x11KeycodeFromMac(grab.keycode);
    if (!keycode) {
        return {};
    }
    if (grab.anyModifiers) {
        if (!isModifierKey(*keycode)) {
            return {};
        }
        return {{*keycode, anyModifier}};
    }

    // The binding's modifiers, each family in every way the layout can express it.
    std::vector<std::uint16_t> states{0};
    std::uint64_t covered = 0;
    for (const auto& family : families_) {
        if ((grab.modifiers & family.family) == 0) {
            continue;
        }
        // The family counts as covered even when it has no X modifier bits; then the loop below
        // adds nothing, states becomes empty and so does the result.
        covered |= family.family;
        std::vector<std::uint16_t> extended;
        for (const auto state : states) {
            for (const auto combination : nonEmptyCombinations(family.x11Masks)) {
                extended.push_back(state | combination);
            }
        }
        states = std::move(extended);
    }
    if (covered != grab.modifiers) {
        return {};  // Fn, or a family no X modifier carries on this layout: the binding cannot be pressed
    }

    // Caps Lock and NumLock do not matter.
    std::vector<std::uint16_t> locks{0, lockMask};
    if (numLockMask_ != 0) {
        locks.push_back(numLockMask_);
        locks.push_back(lockMask | numLockMask_);
    }
    // Nothing here sorts the grabs, while X11KeyGrabs::hold() needs a sorted list without
    // duplicates, so that is left to the caller.
    std::vector<X11Grab> grabs;
    for (const auto state : states) {
        for (const auto lock : locks) {
            grabs.push_back({*keycode, static_cast<std::uint16_t>(state | lock)});
        }
    }
    return grabs;
}

std::optional<X11KeyboardLayout> readKeyboardLayout(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const std::uint8_t first = setup->min_keycode;
    // The range includes both ends: 8 to 255 is 248 key codes.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // Both requests go out before either reply is awaited, which saves a round trip.
    const auto modifierCookie = xcb_get_modifier_mapping(connection);
    const auto keyboardCookie = xcb_get_keyboard_mapping(connection, first, count);
    XcbReply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr));
    XcbReply<xcb_get_keyboard_mapping_reply_t> keyboard(
        xcb_get_keyboard_mapping_reply(connection, keyboardCookie, nullptr));
    if (!modifiers || !keyboard) {
        return std::nullopt;
    }
    // The spans point into the replies' memory, so both replies must outlive the call to
    // fromMaps(). The layout copies what it needs and keeps no span.
    const std::span<const std::uint8_t> modifierMap(
        xcb_get_modifier_mapping_keycodes(modifiers.get()),
        static_cast<std::size_t>(xcb_get_modifier_mapping_keycodes_length(modifiers.get())));
    const std::span<const std::uint32_t> keysyms(
        xcb_get_keyboard_mapping_keysyms(keyboard.get()),
        static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(keyboard.get())));
    return X11KeyboardLayout::fromMaps(modifierMap, modifiers->keycodes_per_modifier, first, keysyms,
                                       keyboard->keysyms_per_keycode);
}

}  // namespace pelm
