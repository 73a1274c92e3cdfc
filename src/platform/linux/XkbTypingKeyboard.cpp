/*
 * Finds the key that types a symbol and holds the keyboard in the state where that answer is true.
 * The map is a snapshot taken by read(), and strokeFor() searches only its first group, with no
 * modifier or Shift. Its strokes therefore fit only while a NeutralKeyboardState on the same
 * server keeps that group locked and Caps Lock off.
 */
#include "platform/linux/XkbTypingKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace pelm {

namespace {

constexpr int firstGroup = XkbGroup1Index;

// The shift level a key of `type` reaches with exactly `modifiers` held.
int levelWith(const XkbKeyTypeRec& type, unsigned int modifiers) {
    // Modifiers the type does not use must not affect the match: for a type with an empty mask,
    // Shift reduces to 0 and the key stays on its base level.
    const unsigned int relevant = modifiers & type.mods.mask;
    for (int index = 0; index < type.map_count; ++index) {
        const XkbKTMapEntryRec& entry = type.map[index];
        if (entry.active && entry.mods.mask == relevant) {
            return entry.level;
        }
    }
    // XKB gives level 0 to a combination without an active entry, which commonly includes no
    // modifiers at all.
    return 0;
}

}  // namespace

std::optional<XkbKeyboardMap> XkbKeyboardMap::read(Display* display) {
    // Only key types and symbols are requested, which is what strokeFor() needs. The caller owns
    // the returned description.
    XkbDescPtr description = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (description == nullptr) {
        return std::nullopt;
    }
    return XkbKeyboardMap(description);
}

XkbKeyboardMap::XkbKeyboardMap(XkbKeyboardMap&& other) noexcept : description_(other.description_) {
    // Without this the moved-from object would free the map its successor still uses, as when
    // read() moves a temporary into its optional.
    other.description_ = nullptr;
}

XkbKeyboardMap::~XkbKeyboardMap() {
    if (description_ != nullptr) {
        XkbFreeKeyboard(description_, 0, True);
    }
}

std::optional<KeyStroke> XkbKeyboardMap::strokeFor(unsigned long keysym) const {
    std::optional<KeyStroke> shifted;
    for (int keycode = description_->min_key_code; keycode <= description_->max_key_code; ++keycode) {
        // A key without groups has no type or symbols to look up.
        if (XkbKeyNumGroups(description_, keycode) == 0) {
            continue;
        }
        const XkbKeyTypeRec& type = *XkbKeyKeyType(description_, keycode, firstGroup);
        const auto code = static_cast<unsigned char>(keycode);
        if (XkbKeySymEntry(description_, keycode, levelWith(type, 0), firstGroup) == keysym) {
            // An unshifted match ends the search at once, while a shifted one is only remembered.
            // If code 10 gives the symbol with Shift and code 60 gives it plain, 60 wins.
            return KeyStroke{code, false};
        }
        const int shiftLevel = levelWith(type, ShiftMask);
        // Equal levels mean Shift changes nothing on this key, and that level was already compared
        // above.
        if (!shifted && shiftLevel != levelWith(type, 0) &&
            XkbKeySymEntry(description_, keycode, shiftLevel, firstGroup) == keysym) {
            shifted = KeyStroke{code, true};
        }
    }
    return shifted;
}

NeutralKeyboardState::NeutralKeyboardState(Display* display) : display_(display) {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
        // With the state unknown nothing is changed, and both members stay unset, so the
        // destructor restores nothing.
        return;
    }
    if (state.locked_group != firstGroup) {
        usersGroup_ = state.locked_group;
        XkbLockGroup(display_, XkbUseCoreKbd, firstGroup);
    }
    if ((state.locked_mods & LockMask) != 0) {
        usersCapsLock_ = true;
        // The mask selects Caps Lock and the 0 clears it; other locked modifiers, such as Num
        // Lock, keep their state.
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    }
}

NeutralKeyboardState::~NeutralKeyboardState() {
    if (usersGroup_) {
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(*usersGroup_));
    }
    if (usersCapsLock_) {
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    }
    if (usersGroup_ || usersCapsLock_) {
        // Done before typing returns, so that whatever comes next, from any client, sees the user's state.
        XSync(display_, False);
    }
}

}  // namespace pelm
