// Key codes, modifier masks and the three bindings.
#include <gmock/gmock.h>

#include "hotkey/HotkeyBindings.h"
#include "hotkey/Keycode.h"
#include "hotkey/ModifierMask.h"
#include "hotkey/ShortcutLabel.h"

namespace pelm {
namespace {

// Code 57 lies between named codes and still falls back to its number, as does 64, just past the
// last named one; 65535 is the largest value the type holds.
TEST(Keycode, DescribesModifierKeysAndEscapeByNameAndEveryOtherCodeByNumber) {
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {53, "Escape"},      {54, "RightCommand"}, {55, "LeftCommand"},  {56, "LeftShift"},
        {57, "kc(57)"},      {58, "LeftOption"},   {59, "LeftControl"},  {60, "RightShift"},
        {61, "RightOption"}, {62, "RightControl"}, {63, "Fn"},           {2, "kc(2)"},
        {0, "kc(0)"},        {64, "kc(64)"},       {65535, "kc(65535)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Keycode(c.code).description(), QString::fromLatin1(c.text)) << c.code;
    }
    EXPECT_EQ(Keycode::rightOption.description(), QStringLiteral("RightOption"));
    EXPECT_EQ(Keycode::d.description(), QStringLiteral("kc(2)"));
}

// The kept bits are 0x20000, 0x40000, 0x80000, 0x100000 and 0x800000, together 0x9E0000. In the
// first case 0x10000, 0x2000, 0x20 and 0x1 drop out and 0x40000 | 0x80000 = 0xC0000 remains.
TEST(ModifierMask, FromFlagsKeepsOnlyTheFiveModifierBits) {
    const struct {
        const char* name;
        std::uint64_t flags;
        std::uint64_t expected;
    } cases[] = {
        {"Ctrl+Alt with Caps Lock and device bits", 0x10000 | 0x40000 | 0x80000 | 0x1 | 0x20 | 0x2000,
         0xC0000},
        {"Caps Lock alone", 0x10000, 0},
        {"numeric pad and help flags", 0x200000 | 0x400000, 0},
        {"the non-coalesced flag", 0x100, 0},
        {"all five", 0x9E0000, 0x9E0000},
        {"every bit", ~std::uint64_t{0}, 0x9E0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModifierMask::from(c.flags).rawValue(), c.expected) << c.name;
    }
    // Only from() filters; the constructor takes the bits as they are, so callers holding raw
    // event flags need from().
    EXPECT_EQ(ModifierMask(0x10000).rawValue(), 0x10000u) << "a raw value is kept unmasked";
}

TEST(ModifierMask, HasTheSetAlgebraOfItsRawBits) {
    const ModifierMask controlOption = ModifierMask::control | ModifierMask::option;
    EXPECT_EQ(controlOption.rawValue(), 0xC0000u);
    EXPECT_TRUE(controlOption.contains(ModifierMask::control));
    // contains() asks for every bit of its argument: control is present but shift is not, so the
    // answer is false.
    EXPECT_FALSE(controlOption.contains(ModifierMask::control | ModifierMask::shift));
    EXPECT_TRUE(ModifierMask::control.isSubset(controlOption));
    EXPECT_TRUE(controlOption.isSuperset(ModifierMask::option));
    EXPECT_TRUE(controlOption.isDisjoint(ModifierMask::command));
    EXPECT_EQ(controlOption - ModifierMask::option, ModifierMask::control);
    EXPECT_EQ(controlOption ^ ModifierMask::control, ModifierMask::option);
    EXPECT_EQ(controlOption & ModifierMask::shift, ModifierMask());
    EXPECT_TRUE(ModifierMask().isEmpty());

    // The mutators report what they found: insert() whether the bit was new, update() the bits
    // already present, remove() the bits actually taken out. Here update() leaves shift and fn set
    // but returns shift alone, and remove() returns fn without command, which was never in the
    // mask.
    ModifierMask mask;
    EXPECT_TRUE(mask.insert(ModifierMask::shift));
    EXPECT_FALSE(mask.insert(ModifierMask::shift));
    EXPECT_EQ(mask.update(ModifierMask::shift | ModifierMask::fn), ModifierMask::shift);
    EXPECT_EQ(mask.remove(ModifierMask::fn | ModifierMask::command), ModifierMask::fn);
    EXPECT_EQ(mask, ModifierMask::shift);
}

TEST(HotkeyBindings, DefaultsAreRightAltCtrlLAndCtrlAltD) {
    EXPECT_EQ(PTTBinding::defaults(), (PTTBinding{Keycode(61), 150}));
    EXPECT_EQ(WandBinding::defaults(), (WandBinding{ModifierMask(0x40000), Keycode(37)}));
    EXPECT_EQ(HandsFreeBinding::defaults(), (HandsFreeBinding{ModifierMask(0xC0000), Keycode(2), 3000}));
    // Differs from the default in its last field alone, 5000 against 3000.
    EXPECT_NE(HandsFreeBinding::defaults(), (HandsFreeBinding{ModifierMask(0xC0000), Keycode(2), 5000}))
        << "every field takes part in equality";
}

// Bits are what count, not which modifiers they are: 0xC0000 is 0x40000 | 0x80000 and passes,
// while 0x40000 or 0x100000 alone has one bit and fails, as does an empty mask.
TEST(HotkeyBindings, AValidHandsFreeComboHasAtLeastTwoModifierBits) {
    const struct {
        std::uint64_t modifiers;
        bool valid;
    } cases[] = {
        {0xC0000, true}, {0x40000, false}, {0x100000, false}, {0x100000 | 0x20000, true}, {0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ((HandsFreeBinding{ModifierMask(c.modifiers), Keycode::d, 3000}.isValidCombo()), c.valid)
            << std::hex << c.modifiers;
    }
}

// Left and right keys share one family, for example 58 and 61 both give option. Codes outside the
// families, 57 among them, give an empty mask rather than an error.
TEST(HotkeyBindings, APushToTalkKeyBelongsToTheFamilyOfItsModifier) {
    const struct {
        std::uint16_t key;
        ModifierMask family;
    } cases[] = {
        {54, ModifierMask::command}, {55, ModifierMask::command}, {56, ModifierMask::shift},
        {60, ModifierMask::shift},   {58, ModifierMask::option},  {61, ModifierMask::option},
        {59, ModifierMask::control}, {62, ModifierMask::control}, {63, ModifierMask::fn},
        {57, ModifierMask()},        {2, ModifierMask()},         {53, ModifierMask()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modifierFamily(Keycode(c.key)), c.family) << c.key;
    }
}

// Modifiers come in a fixed order, with command shown as Super ahead of Shift, and an empty mask
// adds no leading plus sign. A key without a label of its own, such as 50, appears as its kc()
// number.
TEST(ShortcutLabel, ReadsLikeALinuxShortcut) {
    EXPECT_EQ(shortcutLabel(ModifierMask(0xC0000), Keycode::d), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(shortcutLabel(ModifierMask(), Keycode::rightOption), QStringLiteral("Right Alt"));
    EXPECT_EQ(shortcutLabel(ModifierMask::command | ModifierMask::shift, Keycode::escape),
              QStringLiteral("Super+Shift+Esc"));
    EXPECT_EQ(shortcutLabel(ModifierMask::control, Keycode(50)), QStringLiteral("Ctrl+kc(50)"));
}

}  // namespace
}  // namespace pelm
