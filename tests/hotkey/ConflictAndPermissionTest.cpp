// The shortcut-conflict warning and the accessibility permission, on in-memory desktops.
#include <gmock/gmock.h>

#include "hotkey/AccessibilityPermission.h"
#include "hotkey/HotkeyConflictDetector.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeShortcutProbe.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// The same detector and desktop serve all three questions, so an answer remembered from an earlier
// one would show.
TEST(HotkeyConflictDetector, WarnsWhenAnotherProgramHoldsTheHandsFreeCombination) {
    FakeShortcutProbe desktop;
    HotkeyConflictDetector detector(desktop);
    const HandsFreeBinding binding = HandsFreeBinding::defaults();

    EXPECT_EQ(runTask(detector.conflict(binding)), std::nullopt);

    // Key 2 with mask 0xC0000 is the default combination, the one the message spells Ctrl+Alt+D.
    desktop.takeByAnotherProgram(KeyGrab{2, 0xC0000, false});
    EXPECT_EQ(runTask(detector.conflict(binding)),
              QStringLiteral("Conflicts with system hotkey Ctrl+Alt+D — Pelm will still fire but so will the "
                             "system binding."));
    EXPECT_EQ(desktop.probeCount(), 2) << "the desktop is asked anew every time";

    // The extra bit makes the mask 0x1C0000, while the other program holds 0xC0000 on the same
    // key. Only an equal mask is a conflict.
    const HandsFreeBinding withSuper{ModifierMask(0xC0000 | 0x100000), Keycode::d, 3000};
    EXPECT_EQ(runTask(detector.conflict(withSuper)), std::nullopt)
        << "a combination with other modifiers is another combination";
}

TEST(AccessibilityPermission, ThePromptSwitchesAccessibilityOnAndAnswersWhetherKeysCanBeWatched) {
    // The last two rows pull the two facts apart: accessibility may be switched on while keys
    // still cannot be watched, and the reverse. The answer must follow canWatch in both.
    const struct {
        bool canWatch;
        bool accepts;
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        // A new desktop for each row, so switchRequests starts from 0.
        FakeInputAccess desktop;
        desktop.canWatch = c.canWatch;
        desktop.acceptsAccessibility = c.accepts;
        AccessibilityPermission permission(desktop);

        EXPECT_EQ(runTask(permission.isTrusted()), c.canWatch);
        EXPECT_EQ(desktop.switchRequests, 0) << "checking must not switch anything on";
        // Asked after isTrusted(), so the count going from 0 to 1 belongs to the prompt alone.
        EXPECT_EQ(runTask(permission.prompt()), c.canWatch);
        EXPECT_EQ(desktop.switchRequests, 1);
        EXPECT_EQ(desktop.accessibilityOn, c.accepts);
    }
}

}  // namespace
}  // namespace pelm
