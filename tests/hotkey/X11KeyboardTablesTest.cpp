// The X11 key code table and what the live keyboard map makes of the bindings' grabs.
#include <array>
#include <vector>

#include <X11/keysym.h>
#include <gmock/gmock.h>

#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {
namespace {

using ::testing::UnorderedElementsAreArray;

// Each row is checked in both directions, so a wrong entry in either lookup shows up under the
// key's name. The expected numbers are written out here instead of being computed, which means a
// shift common to both lookups cannot cancel itself out.
TEST(X11KeyCodes, MatchTheKeysMeasuredOnTheXServer) {
    const struct {
        const char* key;
        // Code 0 is a real key, A, so zero cannot stand for "no key"; the lookups say that with an
        // empty optional.
        std::uint16_t mac;
        std::uint8_t x11;
    } measured[] = {
        {"Escape", 53, 9},
        {"Right Super", 54, 134},
        {"Left Super", 55, 133},
        {"Left Shift", 56, 50},
        {"Right Shift", 60, 62},
        {"Caps Lock", 57, 66},
        {"Left Alt", 58, 64},
        {"Right Alt", 61, 108},
        {"Left Ctrl", 59, 37},
        {"Right Ctrl", 62, 105},
        {"D", 2, 40},
        {"C", 8, 54},
        {"V", 9, 55},
        {"L", 37, 46},
        {"Space", 49, 65},
        {"A", 0, 38},
    };
    for (const auto& key : measured) {
        EXPECT_EQ(x11KeycodeFromMac(key.mac), key.x11) << key.key;
        EXPECT_EQ(macKeycodeFromX11(key.x11), key.mac) << key.key;
    }
    EXPECT_EQ(x11KeycodeFromMac(63), std::nullopt) << "an X keyboard has no Fn key";
    // The parameter accepts any 16-bit value, so a code far beyond the measured ones must come
    // back empty too.
    EXPECT_EQ(x11KeycodeFromMac(1000), std::nullopt);
}

// Going both ways matters: the first loop fails if two mac codes share an X code, the second if
// two X codes share a mac code.
TEST(X11KeyCodes, EveryKeyMakesTheRoundTripBothWays) {
    int mapped = 0;
    // The counter is an int because a 16-bit one would wrap to 0 before reaching 0x10000, and the
    // loop would not end.
    for (int mac = 0; mac < 0x10000; ++mac) {
        if (const auto x11 = x11KeycodeFromMac(static_cast<std::uint16_t>(mac))) {
            EXPECT_EQ(macKeycodeFromX11(*x11), mac) << "mac key code " << mac;
            ++mapped;
        }
    }
    for (int x11 = 0; x11 < 256; ++x11) {
        if (const auto mac = macKeycodeFromX11(static_cast<std::uint8_t>(x11))) {
            EXPECT_EQ(x11KeycodeFromMac(*mac), x11) << "X key code " << x11;
        }
    }
    // Both loops skip codes without a mapping, so an empty table would pass them; this lower bound
    // prevents that.
    EXPECT_GE(mapped, 110) << "letters, digits, punctuation, modifiers, function, keypad and arrow keys";
}

// The default keyboard map of an X server with the evdev rules (as Xvfb has it): AltGr in Mod5, NumLock
// in Mod2.
class X11Layout : public ::testing::Test {
protected:
    static constexpr std::uint8_t firstKeycode = 8;
    static constexpr int keysymsPerKeycode = 2;
    // Mod1 needs three slots (64, 108 and 204), and the rows in layout() are padded with 0 to this
    // width.
    static constexpr int keycodesPerModifier = 4;
    // Each mask is 1 shifted by the modifier's row in the map: Control is row 2, so 4, and Mod5 is
    // row 7, so 128.
    static constexpr std::uint16_t shiftMask = 1, lockMask = 2, controlMask = 4, mod1 = 8, mod2 = 16,
                                   mod4 = 64, mod5 = 128;

    // Clearing a flag takes the key out of its modifier row only. Its keysym stays, so key 92
    // still carries ISO_Level3_Shift with altGrInMod5 false but sets no modifier bit.
    static X11KeyboardLayout layout(bool altGrInMod5 = true, bool numLockMapped = true) {
        std::vector<std::uint32_t> keysyms(2 * (256 - firstKeycode), 0);
        // The table starts at firstKeycode, not 0: key 50 fills entries 84 and 85. Keys that are
        // not set keep 0 in both columns.
        const auto set = [&](std::uint8_t keycode, std::uint32_t first, std::uint32_t second = 0) {
            keysyms[2 * (keycode - firstKeycode)] = first;
            keysyms[2 * (keycode - firstKeycode) + 1] = second;
        };
        set(50, XK_Shift_L);
        set(62, XK_Shift_R);
        set(66, XK_Caps_Lock);
        set(37, XK_Control_L);
        set(105, XK_Control_R);
        set(64, XK_Alt_L, XK_Meta_L);
        set(108, XK_Alt_R, XK_Meta_R);
        set(133, XK_Super_L);
        set(134, XK_Super_R);
        set(77, XK_Num_Lock);
        set(92, XK_ISO_Level3_Shift);
        set(204, 0, XK_Alt_L);  // XKB's virtual modifier keys carry their symbol in the second column
        set(40, XK_d, XK_D);
        set(46, XK_l, XK_L);
        // Eight rows in the X protocol's fixed order, where 0 marks an empty slot. A key's row
        // decides its mask bit, so moving an entry changes the states expected below.
        const std::array<std::uint8_t, 8 * keycodesPerModifier> modifiers = {
            50,
            62,
            0,
            0,  // Shift
            66,
            0,
            0,
            0,  // Lock
            37,
            105,
            0,
            0,  // Control
            64,
            108,
            204,
            0,  // Mod1
            static_cast<std::uint8_t>(numLockMapped ? 77 : 0),
            0,
            0,
            0,  // Mod2
            0,
            0,
            0,
            0,  // Mod3
            133,
            134,
            0,
            0,  // Mod4
            static_cast<std::uint8_t>(altGrInMod5 ? 92 : 0),
            0,
            0,
            0,  // Mod5
        };
        return X11KeyboardLayout::fromMaps(modifiers, keycodesPerModifier, firstKeycode, keysyms,
                                           keysymsPerKeycode);
    }

    static std::vector<X11Grab> grabs(std::uint8_t keycode, std::vector<std::uint16_t> states) {
        std::vector<X11Grab> result;
        for (const auto state : states) {
            result.push_back({keycode, state});
        }
        return result;
    }
};

// The keys that copy with Control: C in any group (a Latin second group under a Cyrillic first one),
// wherever the layout puts it, and Insert; under an alphabet without a Latin C, the key in C's place.
TEST(X11LayoutCopyKeys, CIsFoundInAnyGroupOrByItsPlace) {
    using Keys = std::vector<std::pair<std::uint8_t, std::array<std::uint32_t, 4>>>;
    // Four columns per key: the first two are the first group, the last two the second. Key 54
    // starts at entry 4 * (54 - 8) = 184, and symbols left out of a row are 0.
    const auto layoutOf = [](const Keys& keys) {
        std::vector<std::uint32_t> keysyms(4 * (256 - 8), 0);
        for (const auto& [keycode, symbols] : keys) {
            std::copy(symbols.begin(), symbols.end(), keysyms.begin() + 4 * (keycode - 8));
        }
        // No key is a modifier here, so the answers can come only from the symbols and the key's
        // place.
        const std::array<std::uint8_t, 8> modifiers{};
        return X11KeyboardLayout::fromMaps(modifiers, 1, 8, keysyms, 4);
    };
    constexpr std::uint8_t cPlace = 54, vPlace = 55, iPlace = 31, insert = 118;
    const X11KeyboardLayout us =
        layoutOf({{cPlace, {XK_c, XK_C}}, {vPlace, {XK_v, XK_V}}, {insert, {XK_Insert}}});
    EXPECT_TRUE(us.isCopyKey(cPlace));
    EXPECT_TRUE(us.isCopyKey(insert));
    EXPECT_FALSE(us.isCopyKey(vPlace));
    // The Latin C stands in the third and fourth columns, so looking at the first group alone
    // would miss it.
    const X11KeyboardLayout russianAndUs = layoutOf({{cPlace, {XK_Cyrillic_es, XK_Cyrillic_ES, XK_c, XK_C}},
                                                     {vPlace, {XK_Cyrillic_em, XK_Cyrillic_EM, XK_v, XK_V}}});
    EXPECT_TRUE(russianAndUs.isCopyKey(cPlace));
    EXPECT_FALSE(russianAndUs.isCopyKey(vPlace));
    // No key in this map carries a Latin C, which is when key 54 counts by its place.
    const X11KeyboardLayout russianAlone =
        layoutOf({{cPlace, {XK_Cyrillic_es, XK_Cyrillic_ES}}, {vPlace, {XK_Cyrillic_em, XK_Cyrillic_EM}}});
    EXPECT_TRUE(russianAlone.isCopyKey(cPlace));
    EXPECT_FALSE(russianAlone.isCopyKey(vPlace));
    // A Latin C exists on key 31, so the fallback to C's place must not apply: key 54 types J
    // here.
    const X11KeyboardLayout dvorak = layoutOf({{cPlace, {XK_j, XK_J}}, {iPlace, {XK_c, XK_C}}});
    EXPECT_TRUE(dvorak.isCopyKey(iPlace));
    EXPECT_FALSE(dvorak.isCopyKey(cPlace));
}

TEST_F(X11Layout, ModifierKeysBelongToTheirFamilyWithAltGrAsAlt) {
    const X11KeyboardLayout keyboard = layout();
    EXPECT_EQ(keyboard.familyOf(108), 0x80000u) << "Right Alt";
    EXPECT_EQ(keyboard.familyOf(92), 0x80000u) << "AltGr";
    EXPECT_EQ(keyboard.familyOf(64), 0x80000u);
    EXPECT_EQ(keyboard.familyOf(37), 0x40000u);
    EXPECT_EQ(keyboard.familyOf(62), 0x20000u);
    EXPECT_EQ(keyboard.familyOf(133), 0x100000u);
    // A family of 0 does not mean an ordinary key: Caps Lock and D both lack a family, and only
    // isModifierKey tells them apart.
    EXPECT_EQ(keyboard.familyOf(66), 0u) << "Caps Lock adds no modifier";
    EXPECT_TRUE(keyboard.isModifierKey(66));
    EXPECT_TRUE(keyboard.isModifierKey(77));
    EXPECT_FALSE(keyboard.isModifierKey(40));
}

// An X grab with a given state matches only that exact state, and Caps Lock and NumLock count as
// part of it. Each combination therefore needs one grab per lock state, or it would stop working
// when a lock is on.
TEST_F(X11Layout, ACombinationIsGrabbedWithExactlyItsModifiersUnderEveryLockState) {
    // With NumLock, Control (4) becomes 4, 6, 20 and 22; without it, Super+Shift (65) becomes 65
    // and 67. The three ways to hold Ctrl+Alt thus give twelve grabs.
    const auto locks = [](std::vector<std::uint16_t> states, bool withNumLock) {
        std::vector<std::uint16_t> all;
        for (const auto state : states) {
            all.push_back(state);
            all.push_back(state | lockMask);
            if (withNumLock) {
                all.push_back(state | mod2);
                all.push_back(state | lockMask | mod2);
            }
        }
        return all;
    };
    const struct {
        const char* name;
        X11KeyboardLayout keyboard;
        // The mac key code, the modifier families added together (0xC0000 is 0x40000 for Control
        // plus 0x80000 for Alt), and whether any modifiers will do.
        KeyGrab grab;
        std::vector<X11Grab> expected;
    } cases[] = {
        {"Ctrl+L", layout(), {37, 0x40000, false}, grabs(46, locks({controlMask}, true))},
        {"Ctrl+Alt+D, Alt being Mod1 or AltGr's Mod5",
         layout(),
         {2, 0xC0000, false},
         grabs(40, locks({controlMask | mod1, controlMask | mod5, controlMask | mod1 | mod5}, true))},
        {"Ctrl+Alt+D without AltGr",
         layout(false),
         {2, 0xC0000, false},
         grabs(40, locks({controlMask | mod1}, true))},
        {"Super+Shift+D without NumLock in the map",
         layout(true, false),
         {2, 0x120000, false},
         grabs(40, locks({mod4 | shiftMask}, false))},
        {"Right Alt with any modifiers", layout(), {61, 0, true}, {{108, X11KeyboardLayout::anyModifier}}},
        {"never a letter with any modifiers", layout(), {2, 0, true}, {}},
        {"Fn cannot be pressed", layout(), {2, 0x840000, false}, {}},
        {"nor a key without an X key code", layout(), {63, 0, true}, {}},
    };
    for (const auto& c : cases) {
        // The order of the grabs is free, but their number is not: a missing, extra or repeated
        // grab fails, and an empty list demands that nothing is grabbed.
        EXPECT_THAT(c.keyboard.grabsFor(c.grab), UnorderedElementsAreArray(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace pelm
