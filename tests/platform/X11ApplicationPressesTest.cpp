// Which presses the wand's selection capture hears of, and what each did to a selection: a table of press
// sequences, judged without a display (a click counts as landing on an application).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "core/Clock.h"
#include "platform/linux/X11ApplicationPresses.h"
#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {
namespace {

constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t alt = 0x80000;

// One press of the user's (or, with `ours`, of our own typing).
struct Step {
    enum class Kind { key, button, ours } kind = Kind::key;
    KeyRole role = KeyRole::other;
    std::uint64_t modifiers = 0;
    std::uint32_t button = 1;
    bool isCopyKey = false;
    bool isModifier = false;
};

Step key(KeyRole role, std::uint64_t modifiers = 0) {
    return Step{Step::Kind::key, role, modifiers};
}
Step click(std::uint32_t button = 1, std::uint64_t modifiers = 0) {
    return Step{Step::Kind::button, KeyRole::other, modifiers, button};
}
Step ours(bool changesNothing = false) {
    return Step{Step::Kind::ours, KeyRole::typing, 0, 1, changesNothing};
}

struct PressCase {
    const char* name;
    std::vector<Step> steps;  // at 100, 200, 300, ...
    // The press LastPress ends with: its step (from 1) and effect; none when none was recorded.
    std::optional<std::pair<std::uint32_t, PressEffect>> last;
};

class ApplicationPresses : public ::testing::TestWithParam<PressCase> {};

TEST_P(ApplicationPresses, KeepOnlyWhatMayEndOrChangeASelection) {
    ManualClock clock;
    LastPress lastPress;
    X11ApplicationPresses presses(lastPress, clock);
    std::uint32_t at = 0;
    for (const Step& step : GetParam().steps) {
        at += 100;
        const DesktopTime time{at};
        const auto held = [&step] {
            return step.modifiers;
        };
        switch (step.kind) {
            case Step::Kind::key:
                presses.keyPressed({time, 38, step.isModifier, false, step.isCopyKey, step.role}, held);
                presses.keyReleased(38);
                break;
            case Step::Kind::button:
                presses.buttonPressed(time, step.button, held);
                break;
            case Step::Kind::ours:
                presses.typed(time, step.isCopyKey);
                break;
        }
    }
    const std::optional<Press> expected =
        GetParam().last
            ? std::optional(Press{DesktopTime{GetParam().last->first * 100}, GetParam().last->second})
            : std::nullopt;
    EXPECT_EQ(lastPress.last(), expected);
}

using enum PressEffect;

INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationPresses,
    ::testing::Values(
        // Selecting with the keyboard: every Shift+caret key extends.
        PressCase{"shiftCaretKeysExtend",
                  {key(KeyRole::caret), key(KeyRole::caret, shift), key(KeyRole::caret, shift | control)},
                  std::pair{3u, extends}},
        // What ends a selection.
        PressCase{"caretKeyAfterASelection",
                  {key(KeyRole::caret, shift), key(KeyRole::caret)},
                  std::pair{2u, ends}},
        PressCase{"wordMoveWithControl",
                  {key(KeyRole::caret, shift), key(KeyRole::caret, control)},
                  std::pair{2u, ends}},
        PressCase{"typing", {key(KeyRole::caret, shift), key(KeyRole::typing)}, std::pair{2u, ends}},
        PressCase{
            "typingACapital", {key(KeyRole::caret, shift), key(KeyRole::typing, shift)}, std::pair{2u, ends}},

        PressCase{"ourTyping", {key(KeyRole::caret, shift), ours()}, std::pair{2u, ends}},
        PressCase{"shiftClickExtends", {click(), click(1, shift)}, std::pair{2u, extends}},
        // What reaches no application, or changes nothing there.
        PressCase{"nothingYet", {}, std::nullopt},
        PressCase{"ourCopyKey", {key(KeyRole::typing), ours(true)}, std::pair{1u, ends}},
        PressCase{"aModifierAlone",
                  {key(KeyRole::typing), Step{Step::Kind::key, KeyRole::other, 0, 1, false, true}},
                  std::pair{1u, ends}},
        // What may change it, or not.
        PressCase{"aShortcut", {click(), key(KeyRole::typing, control)}, std::pair{2u, mayChange}},
        PressCase{"aFunctionKey", {click(), key(KeyRole::other)}, std::pair{2u, mayChange}},
        PressCase{"altWithACaretKey", {click(), key(KeyRole::caret, alt)}, std::pair{2u, mayChange}},
        PressCase{"aContextMenu", {click(), click(3)}, std::pair{2u, mayChange}},
        // A click into a field ends a selection, on a toolbar's button or a scroll bar it keeps it: what
        // it did is seen in the application, not in the click.
        PressCase{"aClick", {key(KeyRole::caret, shift), click()}, std::pair{2u, mayChange}},
        PressCase{"middleClickPastes", {key(KeyRole::typing), click(2)}, std::pair{2u, mayChange}},
        // A shortcut, then a caret move: the move ends it.
        PressCase{
            "shortcutThenEnd", {key(KeyRole::typing, control), key(KeyRole::caret)}, std::pair{2u, ends}}),
    [](const auto& info) { return std::string(info.param.name); });

// The key's role comes from its first symbol in the server's keyboard map.
TEST(KeyRoles, FollowTheKeysFirstSymbol) {
    const std::vector<std::uint32_t> symbols{XK_Left,      XK_Right, XK_a,       XK_Shift_L, XK_F5,
                                             XK_BackSpace, XK_Tab,   XK_KP_Left, XK_KP_4,    XK_dead_acute,
                                             XK_Page_Up,   XK_space, XK_Return,  XK_Escape,  0x01000430};
    const std::vector<KeyRole> roles{KeyRole::caret,  KeyRole::caret,  KeyRole::typing, KeyRole::other,
                                     KeyRole::other,  KeyRole::typing, KeyRole::other,  KeyRole::caret,
                                     KeyRole::typing, KeyRole::other,  KeyRole::caret,  KeyRole::typing,
                                     KeyRole::typing, KeyRole::other,  KeyRole::typing};
    const X11KeyboardLayout layout = X11KeyboardLayout::fromMaps({}, 0, 8, symbols, 1);
    for (std::size_t index = 0; index < symbols.size(); ++index) {
        EXPECT_EQ(layout.roleOf(static_cast<std::uint8_t>(8 + index)), roles[index])
            << "symbol " << symbols[index];
    }
}

}  // namespace
}  // namespace pelm
