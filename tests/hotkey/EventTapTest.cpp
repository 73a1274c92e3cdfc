// The event tap on an in-memory keyboard: what it reports and swallows, when it ticks, and how it fails.
#include <functional>

#include <gmock/gmock.h>

#include "HotkeyScenario.h"
#include "core/ThreadHandle.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeySuppression.h"
#include "platform/fake/FakeKeyboardTap.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using namespace pelm::testing;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Observed keys are reported, grabbed ones are also kept from the focused window. Escape is
// observed but not grabbed, so other programs still get it. The last field of a KeyGrab set to
// true means any modifiers, and only push-to-talk has it.
TEST(HotkeySuppression, SwallowsThePushToTalkKeyWithAnyModifiersAndEachCombinationExactly) {
    const KeyboardWatch watch =
        suppressionWatch(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    EXPECT_THAT(watch.observedKeys, UnorderedElementsAre(rightAlt, keyL, keyD, escape));
    EXPECT_THAT(watch.grabs, UnorderedElementsAre(KeyGrab{rightAlt, 0, true}, KeyGrab{keyL, ctrl, false},
                                                  KeyGrab{keyD, ctrl | alt, false}));
}

// The wand and hands-free are both Ctrl+Alt+D here, which must give one grab and not two. The
// space bar is still observed, so it shows up in one list only.
TEST(HotkeySuppression, NeverSwallowsANonModifierPushToTalkKeyAndGrabsASharedCombinationOnce) {
    const WandBinding wand{ModifierMask(ctrl | alt), Keycode::d};
    const KeyboardWatch watch =
        suppressionWatch(PTTBinding{Keycode::space, 150}, wand, HandsFreeBinding::defaults());
    EXPECT_THAT(watch.observedKeys, UnorderedElementsAre(Keycode::space.rawValue, keyD, escape));
    EXPECT_THAT(watch.grabs, ElementsAre(KeyGrab{keyD, ctrl | alt, false}))
        << "a space bar grabbed with any modifiers could not be typed anywhere";
}

// The tap, its fake keyboard and the test share one manual clock, so no tick comes until a test
// calls advance().
class EventTapOnFakeKeyboard : public ::testing::Test {
protected:
    EventTapOnFakeKeyboard() {
        auto keyboard = std::make_unique<FakeKeyboardTap>(clock);
        // The raw pointer is taken before the keyboard moves into the tap, which owns it from then
        // on.
        desktop = keyboard.get();
        tap = std::make_unique<EventTap>(engine, std::move(keyboard), clock, PTTBinding::defaults(),
                                         WandBinding::defaults(), HandsFreeBinding::defaults());
    }

    // The keyboard only queues an event; running the pending work hands it to the tap before this
    // returns. A test that wants an event still on its way calls desktop->report() itself.
    void report(KeyEventKind kind, std::uint16_t keycode, std::uint64_t flags) {
        desktop->report(kind, keycode, flags);
        ThreadHandle::runPending();
    }

    // The clock and the engine are declared before the tap and so are destroyed after it, which
    // keeps what the tap was given alive for as long as the tap.
    ManualClock clock;
    HotkeyEngine engine{PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults()};
    FakeKeyboardTap* desktop = nullptr;
    std::unique_ptr<EventTap> tap;
};

TEST_F(EventTapOnFakeKeyboard, TicksOnlyWhileThePushToTalkKeyIsHeld) {
    runTask(tap->start());
    clock.advance(1s);
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "an idle tap must not wake";

    report(KeyEventKind::flagsChanged, rightAlt, alt);
    clock.advance(100ms);
    // 100 ms of holding at 20 ms a tick makes 5 checks.
    EXPECT_EQ(desktop->verifyCount(), 5) << "each 20 ms tick checks the key's real state";
    EXPECT_EQ(clock.pendingAlarms(), 1u);

    report(KeyEventKind::flagsChanged, rightAlt, 0);
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "the release ends the ticks at once";
    clock.advance(1s);
    // Still 5 after a whole second, so the ticks have really ended and are not just absent from
    // the count of alarms.
    EXPECT_EQ(desktop->verifyCount(), 5);
}

// A release the tap never saw (the key went up while, say, another client's grab hid it) ends push-to-talk
// once the keys held are checked: at the next tick, or as a shortcut recorder's hold begins (nothing
// ticks during a hold).
TEST_F(EventTapOnFakeKeyboard, AReleaseTheTapNeverSawEndsPushToTalkAtTheNextCheck) {
    runTask(tap->start());
    bool keyIsUp = false;
    // Plays the real keyboard state: once keyIsUp is set, the next check of the keys turns up the
    // release that was never reported.
    desktop->onVerify([&] {
        if (keyIsUp) {
            desktop->report(KeyEventKind::flagsChanged, rightAlt, 0);
        }
    });
    const std::pair<const char*, std::function<void()>> checks[] = {
        {"the next tick",
         [&] {
             // Exactly one tick, so exactly one check of the keys.
             clock.advance(20ms);
         }},
        {"a hold begins",
         [&] {
             // This row has to stay last. The hold is never lifted, so a press in a row after it
             // would not reach the engine.
             tap->setHeld(true);
             ThreadHandle::runPending();
         }},
    };
    for (const auto& [name, check] : checks) {
        SCOPED_TRACE(name);
        // Must be reset before the press, or the first check would report the key as released
        // again.
        keyIsUp = false;
        report(KeyEventKind::flagsChanged, rightAlt, alt);
        // Long enough for the start, which comes at the 160 ms tick.
        clock.advance(200ms);
        ASSERT_EQ(engine.currentOwner(), SessionOwner::ptt);

        keyIsUp = true;
        // Ticks up to here have already checked the keys, so the count is compared with this value
        // and not with 0.
        const int verified = desktop->verifyCount();
        check();
        EXPECT_EQ(desktop->verifyCount(), verified + 1);
        EXPECT_EQ(engine.currentOwner(), SessionOwner::none);
        // Reading both events also empties the queue for the next row.
        EXPECT_EQ(nextEvent(engine), HotkeyEvent(SessionStart{SessionSource::ptt}));
        EXPECT_EQ(nextEvent(engine), HotkeyEvent(SessionStop{SessionSource::ptt}));
        EXPECT_EQ(clock.pendingAlarms(), 0u);
    }
}

// The keyboard must be watching the new keys right after the call, without a stop and a new start.
TEST_F(EventTapOnFakeKeyboard, PassesNewBindingsToTheRunningTap) {
    runTask(tap->start());
    const HandsFreeBinding combo{ModifierMask(ctrl | shift), Keycode::space, 3000};
    tap->updateBindings(PTTBinding{Keycode::rightControl, 150}, WandBinding::defaults(), combo);
    EXPECT_EQ(desktop->watch(),
              suppressionWatch(PTTBinding{Keycode::rightControl, 150}, WandBinding::defaults(), combo));
}

// A shortcut recorder holds the hotkeys: nothing is grabbed or reported, so the bound keys reach the
// focused window, and no gesture starts; letting go brings the bindings back.
TEST_F(EventTapOnFakeKeyboard, AHoldReleasesEveryKeyAndTheEngineHearsNothing) {
    // Set before start(), so starting must respect a hold already in force and watch no keys at
    // all.
    tap->setHeld(true);
    runTask(tap->start());
    EXPECT_EQ(desktop->watch(), KeyboardWatch{});
    report(KeyEventKind::flagsChanged, rightAlt, alt);
    clock.advance(1s);
    EXPECT_FALSE(engine.pushToTalkHeldSince().has_value());
    EXPECT_EQ(engine.currentOwner(), SessionOwner::none);
    EXPECT_EQ(clock.pendingAlarms(), 0u);

    const PTTBinding ptt{Keycode::rightControl, 150};
    // The engine and the tap keep bindings of their own: the engine's decide which gesture starts,
    // the tap's which keys are grabbed. A change has to go to both.
    engine.updateBindings(ptt, std::nullopt, std::nullopt);
    tap->updateBindings(ptt, WandBinding::defaults(), HandsFreeBinding::defaults());
    EXPECT_EQ(desktop->watch(), KeyboardWatch{}) << "new bindings wait for the end of the hold";
    const int verified = desktop->verifyCount();
    tap->setHeld(false);
    EXPECT_EQ(desktop->watch(), suppressionWatch(ptt, WandBinding::defaults(), HandsFreeBinding::defaults()));
    // The end of the hold checks the keys once, since they may have changed while nothing was
    // watched.
    EXPECT_EQ(desktop->verifyCount(), verified + 1);
    report(KeyEventKind::flagsChanged, Keycode::rightControl.rawValue, ctrl);
    clock.advance(200ms);
    EXPECT_EQ(engine.currentOwner(), SessionOwner::ptt);
}

TEST_F(EventTapOnFakeKeyboard, NothingReachesTheEngineAfterStop) {
    runTask(tap->start());
    report(KeyEventKind::flagsChanged, rightAlt, alt);
    // Deliberately without running the pending work, so the release is still queued when stop()
    // comes and must be dropped, not delivered late.
    desktop->report(KeyEventKind::flagsChanged, rightAlt, 0);  // on its way when the tap stops
    tap->stop();
    ThreadHandle::runPending();
    report(KeyEventKind::keyDown, keyD, ctrl | alt);

    EXPECT_TRUE(engine.pushToTalkHeldSince().has_value()) << "the release came after stop()";
    // The clock never moves in this test, so the press has not reached its minimum and no session
    // has begun.
    EXPECT_EQ(engine.currentOwner(), SessionOwner::none);
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "a stopped tap must not tick";
    EXPECT_FALSE(desktop->isRunning());
}

TEST_F(EventTapOnFakeKeyboard, StartFailuresBecomeTheTapsErrors) {
    const struct {
        KeyboardTapError::Reason reason;
        EventTap::TapError::Kind expected;
        const char* text;
    } cases[] = {
        {KeyboardTapError::Reason::notPermitted, EventTap::TapError::Kind::permissionDenied,
         "permissionDenied"},
        {KeyboardTapError::Reason::createFailed, EventTap::TapError::Kind::createFailed, "createFailed"},
    };
    // Each row builds a tap of its own; the one in the fixture is never started here.
    for (const auto& c : cases) {
        auto keyboard = std::make_unique<FakeKeyboardTap>(clock);
        // Has to be set before the move, while the keyboard is still in the test's hands.
        keyboard->failStartWith(c.reason);
        EventTap failing(engine, std::move(keyboard), clock, PTTBinding::defaults(), WandBinding::defaults(),
                         HandsFreeBinding::defaults());
        try {
            runTask(failing.start());
            // Without this a start() that wrongly succeeds would pass the row unnoticed.
            ADD_FAILURE() << c.text << ": start() succeeded";
        } catch (const EventTap::TapError& error) {
            EXPECT_EQ(error.kind(), c.expected);
            EXPECT_STREQ(error.what(), c.text);
        }
        failing.stop();  // after a failed start: nothing to do
        EXPECT_EQ(clock.pendingAlarms(), 0u);
    }
}

}  // namespace
}  // namespace pelm
