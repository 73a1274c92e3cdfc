// What ends a paste's guard: the user's first action after the paste key, except a terminal's own
// confirmation dialog; and which of the user's actions make a terminal's copy theirs.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PasteGuard.h"
#include "platform/UserActions.h"

namespace pelm {
namespace {

constexpr std::uint32_t clientPart = 0xffe00000;
constexpr std::uint32_t pastedInto = 0x00a00010;      // the focused window at the paste key
constexpr std::uint32_t targetsDialog = 0x00a00200;   // another window of the same client
constexpr std::uint32_t anotherClients = 0x01200010;  // the window of another application
constexpr DesktopTime key{1000};

struct GuardCase {
    const char* name;
    bool terminal;
    std::uint32_t keyFocus;
    std::vector<UserAction> actions;
    bool ends;
};

class PasteGuardEnds : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PasteGuardEnds, AtTheUsersFirstActionAfterTheKey) {
    UserActions recorded;
    for (const UserAction& action : GetParam().actions) {
        recorded.record(action);
    }
    PasteGuard guard(key, GetParam().keyFocus, GetParam().keyFocus, clientPart);
    if (GetParam().terminal) {
        guard.intoATerminal();
    }
    EXPECT_EQ(guard.ended(recorded.after(guard.keyBefore())), GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasteGuardEnds,
    ::testing::Values(
        GuardCase{"nothing", false, pastedInto, {}, false},
        GuardCase{"onlyBeforeTheKey",
                  false,
                  pastedInto,
                  {{{900}, pastedInto, pastedInto}, {{1000}, pastedInto, pastedInto}},
                  false},
        GuardCase{"inTheWindowPastedInto", false, pastedInto, {{{1001}, pastedInto, pastedInto}}, true},
        GuardCase{"inAnotherApplication", true, pastedInto, {{{1500}, anotherClients, anotherClients}}, true},
        GuardCase{
            "inAnotherWindowOfTheTarget", false, pastedInto, {{{1500}, targetsDialog, targetsDialog}}, true},
        GuardCase{"inATerminalsDialog", true, pastedInto, {{{1500}, targetsDialog, targetsDialog}}, false},
        GuardCase{"inATerminalAfterItsDialog",
                  true,
                  pastedInto,
                  {{{1500}, targetsDialog, targetsDialog}, {{1600}, pastedInto, pastedInto}},
                  true},
        // The click lands on the dialog while the keyboard focus stays in the terminal's window.
        GuardCase{"aClickOnATerminalsDialog", true, pastedInto, {{{1500}, pastedInto, targetsDialog}}, false},
        GuardCase{
            "inATerminalWhoseFocusWasUnknown", true, 0, {{{1500}, targetsDialog, targetsDialog}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasteGuard, OnceEndedStaysEnded) {
    PasteGuard guard(key, pastedInto, pastedInto, clientPart);
    EXPECT_TRUE(guard.ended({{{1001}, anotherClients, anotherClients}}));
    EXPECT_TRUE(guard.ended({}));
}

TEST(PasteGuard, EndsAfterTheServersClockWrapped) {
    PasteGuard guard(DesktopTime{0xfffffff0}, pastedInto, pastedInto, clientPart);
    UserActions recorded;
    recorded.record({{5}, pastedInto, pastedInto});
    EXPECT_TRUE(guard.ended(recorded.after(guard.keyBefore())));
}

// A terminal's copy is the user's once they acted in the window pasted into (a selection, their copy key);
// a confirmation in its dialog, or a key elsewhere, leaves it the terminal's copy of our paste.
TEST(PasteGuard, ActedInTellsTheWindowPastedInto) {
    EXPECT_FALSE(PasteGuard::actedIn(pastedInto, {{{1500}, targetsDialog, targetsDialog},
                                                  {{1550}, pastedInto, targetsDialog},
                                                  {{1600}, anotherClients, anotherClients}}));
    EXPECT_TRUE(PasteGuard::actedIn(
        pastedInto, {{{1500}, targetsDialog, targetsDialog}, {{1600}, pastedInto, pastedInto}}));
    EXPECT_FALSE(PasteGuard::actedIn(0, {{{1500}, 0, 0}}));
}

TEST(UserActions, KeepsTheLatestAndWhatTheTapHandled) {
    UserActions recorded;
    EXPECT_EQ(recorded.handled(), std::nullopt);
    for (std::uint32_t time = 1; time <= UserActions::kept + 10; ++time) {
        recorded.record({{time}, time, time});
    }
    recorded.handledUntil(DesktopTime{5});
    EXPECT_EQ(recorded.handled(), DesktopTime{UserActions::kept + 10}) << "handled never goes back";
    EXPECT_EQ(recorded.after(DesktopTime{0}).size(), UserActions::kept);
    EXPECT_EQ(recorded.after(DesktopTime{UserActions::kept + 8}),
              (std::vector<UserAction>{
                  {{UserActions::kept + 9}, UserActions::kept + 9, UserActions::kept + 9},
                  {{UserActions::kept + 10}, UserActions::kept + 10, UserActions::kept + 10}}));
}

TEST(UserActions, TellsEachWatcherUntilItStopsWatching) {
    UserActions recorded;
    int told = 0;
    const std::uint64_t watcher = recorded.watch([&told] { ++told; });
    recorded.record({{1}, 0, 0});
    recorded.unwatch(watcher);
    recorded.record({{2}, 0, 0});
    EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace pelm
