// The hotkey engine, fed by the event tap from an in-memory keyboard on a manual clock: timed key
// sequences and what the engine makes of them.

#include <stop_token>

#include <gmock/gmock.h>

#include "HotkeyScenario.h"
#include "hotkey/HotkeyEngine.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace pelm::testing;
using ::testing::ElementsAreArray;

constexpr auto ptt = SessionSource::ptt;
constexpr auto handsFree = SessionSource::handsFree;
constexpr auto wand = SessionSource::wand;

// Plays each scenario and compares all its events, in order and with their times. An empty
// expected list therefore claims that nothing happens at all. A failure names its scenario and the
// others still run.
void expectScenarios(const std::vector<Scenario>& scenarios) {
    for (const auto& scenario : scenarios) {
        EXPECT_THAT(play(scenario), ElementsAreArray(scenario.expected)) << scenario.name;
    }
}

// Ticks come every 20 ms counted from the press, and each one compares the time held with the
// minimum. With the default binding the tick at 140 ms is too early and the one at 160 ms starts,
// so a press at 10 starts at 170. A minimum of exactly 140 is met by the tick at 140. A minimum of
// 0 waits for no tick and starts on the press at 5.
TEST(HotkeyEnginePushToTalk, StartsOnTicksOnceHeldForTheMinimumAndStopsOnRelease) {
    // Both Alt keys share one modifier flag. When Right Alt goes up at 200 while Left Alt is down,
    // the flag is still set and the key seems held. Left Alt's release at 250 concerns another
    // key, so the stop waits for Right Alt's next change at 400. The rebind rows show that the
    // minimum is read anew on each tick while the time still counts from the press: 300 set at 100
    // starts at 300, and 0 set at 50 starts at the tick at 60.
    expectScenarios({
        {"a hold shorter than the minimum starts nothing",
         {modifier(0, rightAlt, alt), modifier(100, rightAlt, 0)},
         {}},
        {"a hold past the minimum starts at the first tick at or after it",
         {modifier(0, rightAlt, alt), modifier(170, rightAlt, 0)},
         {started(160, ptt), stopped(170, ptt)}},
        {"a minimum that falls on a tick starts on that tick",
         {modifier(0, rightAlt, alt), modifier(300, rightAlt, 0)},
         {started(140, ptt), stopped(300, ptt)},
         PTTBinding{Keycode::rightOption, 140}},
        {"a minimum of 0 starts on the press itself",
         {modifier(5, rightAlt, alt), modifier(12, rightAlt, 0)},
         {started(5, ptt), stopped(12, ptt)},
         PTTBinding{Keycode::rightOption, 0}},
        {"Left Alt is not the push-to-talk key", {modifier(0, leftAlt, alt), modifier(300, leftAlt, 0)}, {}},
        {"a push-to-talk key that is no modifier key never starts",
         {modifier(0, keyD, alt), down(10, keyD, alt), modifier(400, keyD, 0)},
         {},
         PTTBinding{Keycode::d, 0}},
        {"while the other Alt is held the release shows only at the key's next change",
         {modifier(0, leftAlt, alt), modifier(10, rightAlt, alt), modifier(200, rightAlt, alt),
          modifier(250, leftAlt, 0), modifier(400, rightAlt, 0)},
         {started(170, ptt), stopped(400, ptt)}},
        {"a longer minimum set during the hold delays the start",
         {modifier(0, rightAlt, alt),
          rebind(100, {PTTBinding{Keycode::rightOption, 300}, WandBinding::defaults(),
                       HandsFreeBinding::defaults()}),
          modifier(400, rightAlt, 0)},
         {started(300, ptt), stopped(400, ptt)}},
        {"a minimum of 0 set during the hold starts at the next tick",
         {modifier(0, rightAlt, alt),
          rebind(50, {PTTBinding{Keycode::rightOption, 0}, WandBinding::defaults(),
                      HandsFreeBinding::defaults()}),
          modifier(90, rightAlt, 0)},
         {started(60, ptt), stopped(90, ptt)}},
    });
}

// A press toggles and the release only arms the combination again. After a start at 0 the presses
// at 30 and 60 are repeats, because the key has not been up; the release at 100 arms it and the
// press at 200 stops. A toggle on every press event would start and stop in turn for as long as
// the key is held.
TEST(HotkeyEngineHandsFree, TogglesOnItsExactCombinationAndEscapeCancels) {
    // Escape gives two events at the same time, the cancel first and then the stop, so a reader
    // learns that the session is canceled before it ends. The second Escape at 80 finds no session
    // and gives none. In the last row the dictation ends at 50 without a stop event; the press at
    // 60 is still the old key held down, and only the release at 70 lets the press at 80 start.
    expectScenarios({
        {"the combination starts, its repeats are ignored, the next press stops",
         {down(0, keyD, ctrl | alt), down(30, keyD, ctrl | alt), down(60, keyD, ctrl | alt),
          up(100, keyD, ctrl | alt), down(200, keyD, ctrl | alt)},
         {started(0, handsFree), stopped(200, handsFree)}},
        {"an extra modifier or a missing one does nothing",
         {down(0, keyD, ctrl | alt | shift), up(10, keyD, ctrl | alt | shift), down(20, keyD, ctrl),
          up(30, keyD, ctrl)},
         {}},
        {"Caps Lock, the numeric pad and device bits are ignored",
         {down(0, keyD, ctrl | alt | capsLock | numericPad | leftDeviceBit)},
         {started(0, handsFree)}},
        {"Escape cancels hands-free whatever the modifiers, and does nothing at other times",
         {down(0, escape, 0), down(10, keyD, ctrl | alt), up(20, keyD, ctrl | alt),
          down(50, escape, ctrl | shift), down(80, escape, 0)},
         {started(10, handsFree), canceled(50), stopped(50, handsFree)}},
        {"a dictation ended by silence leaves the combination disarmed until its key is released",
         {down(0, keyD, ctrl | alt), dictationEnds(50, 1), down(60, keyD, ctrl | alt),
          up(70, keyD, ctrl | alt), down(80, keyD, ctrl | alt)},
         {started(0, handsFree), started(80, handsFree)}},
    });
}

// Unlike hands-free, the wand lasts as long as its key is held. Modifiers count for the start
// only: users often let go of Ctrl first, so the release at 100 with no modifiers must still stop
// it.
TEST(HotkeyEngineWand, StartsOnItsCombinationAndStopsOnItsKeysRelease) {
    // When a dictation ends early at 100, the engine has no owner left. The release at 150
    // therefore gives no stop, which would otherwise end a session that is already over, and the
    // press at 200 begins a new one.
    expectScenarios({
        {"the wand stops on its key's release whatever the modifiers are by then",
         {down(0, keyL, ctrl), down(40, keyL, ctrl), up(100, keyL, 0)},
         {started(0, wand), stopped(100, wand)}},
        {"an extra modifier keeps it quiet; Caps Lock does not",
         {down(0, keyL, ctrl | shift), up(10, keyL, ctrl | shift), down(20, keyL, ctrl | capsLock),
          up(30, keyL, capsLock)},
         {started(20, wand), stopped(30, wand)}},
        {"a dictation ended early swallows its key's stop, and the next press starts again",
         {down(0, keyL, ctrl), dictationEnds(100, 1), up(150, keyL, ctrl), down(200, keyL, ctrl)},
         {started(0, wand), started(200, wand)}},
    });
}

// The microphone never stays on after the user let go: the release of the key that started a dictation
// ends it while a shortcut recorder holds the hotkeys, and after that key was bound to another gesture.
TEST(HotkeyEngineRelease, TheKeyThatStartedADictationEndsItWhateverHoldOrBindingIsInForce) {
    // A rebind step carries all three bindings, so the two that stay are given as defaults.
    const Rebind pttOnRightCtrl{PTTBinding{Keycode::rightControl, 150}, WandBinding::defaults(),
                                HandsFreeBinding::defaults()};
    // Takes the wand off L, so that the later release of L matches no binding in force.
    const Rebind wandOnD{PTTBinding::defaults(), WandBinding{ModifierMask(ctrl), Keycode::d},
                         HandsFreeBinding::defaults()};
    // A start needs a current binding and no hold; a stop needs only the key that started the
    // session. So a session begun at 160 ends at 300 though the hold began at 200 or the key was
    // rebound. If releases were matched against the new binding, or dropped during a hold, no stop
    // would come. The hold at 50 falls before the start at 160, so that press starts nothing
    // although the key stays down until 400.
    expectScenarios({
        {"push-to-talk released while the hotkeys are held",
         {modifier(0, rightAlt, alt), holdHotkeys(200, true), modifier(300, rightAlt, 0)},
         {started(160, ptt), stopped(300, ptt)}},
        {"push-to-talk released after a recorder bound another key and let go",
         {modifier(0, rightAlt, alt), holdHotkeys(200, true), rebind(250, pttOnRightCtrl),
          holdHotkeys(260, false), modifier(300, rightAlt, 0)},
         {started(160, ptt), stopped(300, ptt)}},
        {"push-to-talk released after another key was bound",
         {modifier(0, rightAlt, alt), rebind(200, pttOnRightCtrl), modifier(300, rightAlt, 0)},
         {started(160, ptt), stopped(300, ptt)}},
        {"the wand's key released while the hotkeys are held",
         {down(0, keyL, ctrl), holdHotkeys(100, true), up(200, keyL, ctrl)},
         {started(0, wand), stopped(200, wand)}},
        {"the wand's key released after another combination was bound",
         {down(0, keyL, ctrl), rebind(100, wandOnD), up(200, keyL, ctrl)},
         {started(0, wand), stopped(200, wand)}},
        {"a push-to-talk press short of the minimum when the hold begins starts nothing during it",
         {modifier(0, rightAlt, alt), holdHotkeys(50, true), modifier(400, rightAlt, 0)},
         {}},
        {"nothing pressed during the hold starts or stops anything",
         {holdHotkeys(0, true), modifier(10, rightAlt, alt), down(20, keyL, ctrl), down(30, keyD, ctrl | alt),
          up(40, keyL, ctrl), modifier(400, rightAlt, 0)},
         {}},
    });
}

// While one gesture owns the engine, the others' presses start nothing, but they may still leave a
// mark: a hands-free press is disarmed until its key is released. In the first row the press at
// 200 is refused, the one at 350 counts as its repeat although push-to-talk ended at 300, and only
// after the release at 400 does the press at 450 start.
TEST(HotkeyEngineOwnership, OneGestureOwnsTheEngineAtATime) {
    // Shares the key with hands-free but not its modifiers.
    const WandBinding wandOnD{ModifierMask(ctrl), Keycode::d};
    // The very combination of hands-free, so both gestures match one press.
    const WandBinding wandSameAsCombo{ModifierMask(ctrl | alt), Keycode::d};
    // It matters which came first. Push-to-talk pressed at 0 and overtaken at 50 keeps its hold,
    // counted from 0: it starts at 160, not 160 ms after hands-free ended at 120. Pressed at 10
    // with the wand already the owner, it is ignored for good, even with the key down until 400. A
    // dictation that ends at 200 with its key held also drops the hold; otherwise the next tick
    // would start another one at once.
    expectScenarios({
        {"a combination while push-to-talk owns the engine does nothing and stays disarmed",
         {modifier(0, rightAlt, alt), down(200, keyD, ctrl | alt), modifier(300, rightAlt, ctrl),
          down(350, keyD, ctrl | alt), up(400, keyD, ctrl | alt), down(450, keyD, ctrl | alt)},
         {started(160, ptt), stopped(300, ptt), started(450, handsFree)}},
        {"push-to-talk held while hands-free owns the engine neither starts nor stops",
         {down(0, keyD, ctrl | alt), up(10, keyD, ctrl | alt), modifier(50, rightAlt, alt),
          modifier(400, rightAlt, 0)},
         {started(0, handsFree)}},
        {"push-to-talk overtaken before its start starts at the first tick after the owner is gone",
         {modifier(0, rightAlt, alt), down(50, keyD, ctrl | alt), up(80, keyD, ctrl | alt),
          down(120, keyD, ctrl | alt), modifier(200, rightAlt, 0)},
         {started(50, handsFree), stopped(120, handsFree), started(160, ptt), stopped(200, ptt)}},
        {"push-to-talk pressed during the wand is ignored, also after the wand ends",
         {down(0, keyL, ctrl), modifier(10, rightAlt, ctrl | alt), up(300, keyL, ctrl | alt),
          modifier(400, rightAlt, ctrl)},
         {started(0, wand), stopped(300, wand)}},
        {"a push-to-talk dictation ended while its key is held forgets the hold",
         {modifier(0, rightAlt, alt), dictationEnds(200, 1), modifier(300, rightAlt, 0)},
         {started(160, ptt)}},
        {"the wand and hands-free on one key are told apart by their modifiers",
         {down(0, keyD, ctrl), up(100, keyD, ctrl), down(200, keyD, ctrl | alt), up(250, keyD, ctrl | alt),
          down(300, keyD, ctrl), up(320, keyD, ctrl), down(350, keyD, ctrl | alt)},
         {started(0, wand), stopped(100, wand), started(200, handsFree), stopped(350, handsFree)},
         PTTBinding::defaults(),
         wandOnD},
        {"on one combination the wand wins, and its repeat only disarms hands-free",
         {down(0, keyD, ctrl | alt), down(30, keyD, ctrl | alt), up(100, keyD, ctrl | alt)},
         {started(0, wand), stopped(100, wand)},
         PTTBinding::defaults(),
         wandSameAsCombo},
    });
}

// Speaking in bursts: the next gesture begins while the dictation before still finishes (its text on the
// way). That dictation's end is its own gesture's, never the next one's, whether or not the next one's start
// was emitted already: the next dictation must end at its own key's release.
TEST(HotkeyEngineNextGesture, AGestureBegunAfterTheKeyWasLetGoOutlivesTheEndOfTheDictationBefore) {
    // In the first row the second press comes at 400 and the dictation before ends at 450; the new
    // hold must survive that and start at 560. In the second row the new session has run since 510
    // when the old one ends at 900. If that end were applied to the current owner, the stop at
    // 1200 would be missing and the microphone would stay on. The other rows repeat this for each
    // pair of gestures where the next one is the wand, hands-free or push-to-talk after the wand.
    expectScenarios({
        {"push-to-talk pressed again, short of its minimum when the dictation before ends",
         {modifier(0, rightAlt, alt), modifier(300, rightAlt, 0), modifier(400, rightAlt, alt),
          dictationEnds(450, 1), modifier(700, rightAlt, 0)},
         {started(160, ptt), stopped(300, ptt), started(560, ptt), stopped(700, ptt)}},
        {"push-to-talk pressed again, started before the dictation before ends",
         {modifier(0, rightAlt, alt), modifier(300, rightAlt, 0), modifier(350, rightAlt, alt),
          dictationEnds(900, 1), modifier(1200, rightAlt, 0)},
         {started(160, ptt), stopped(300, ptt), started(510, ptt), stopped(1200, ptt)},
         PTTBinding::defaults(),
         WandBinding::defaults(),
         HandsFreeBinding::defaults(),
         1500},
        {"the wand pressed after push-to-talk was let go",
         {modifier(0, rightAlt, alt), modifier(300, rightAlt, 0), down(350, keyL, ctrl),
          dictationEnds(600, 1), up(900, keyL, ctrl)},
         {started(160, ptt), stopped(300, ptt), started(350, wand), stopped(900, wand)}},
        {"hands-free toggled on after push-to-talk was let go, and off again",
         {modifier(0, rightAlt, alt), modifier(300, rightAlt, 0), down(350, keyD, ctrl | alt),
          up(400, keyD, ctrl | alt), dictationEnds(600, 1), down(900, keyD, ctrl | alt)},
         {started(160, ptt), stopped(300, ptt), started(350, handsFree), stopped(900, handsFree)}},
        {"push-to-talk after the wand, started before the wand's dictation ends",
         {down(0, keyL, ctrl), up(200, keyL, ctrl), modifier(250, rightAlt, alt), dictationEnds(700, 1),
          modifier(900, rightAlt, 0)},
         {started(0, wand), stopped(200, wand), started(410, ptt), stopped(900, ptt)}},
    });
}

// Feeds the engine directly, without a tap or ticks. A minimum of 0 makes that possible, since the
// press itself starts the session.
TEST(HotkeyEngineNextGesture, EachPressIsAGestureOfItsOwnThatOwnsTheEngineUntilItsStop) {
    HotkeyEngine engine(PTTBinding{Keycode::rightOption, 0}, WandBinding::defaults(),
                        HandsFreeBinding::defaults());
    // One time serves for every event: only the order of the calls matters here.
    const auto at = SteadyClock::instance().now();
    // Takes the id from whichever event arrived. An event without a gesture field, or no event at
    // all, gives none, which the checks below then reject.
    const auto gestureOf = [](const std::optional<HotkeyEvent>& event) {
        return event ? std::visit(
                           [](const auto& value) {
                               // Decided at compile time for each kind of event; an ordinary if
                               // would not compile for one that lacks the field.
                               if constexpr (requires { value.gesture; }) {
                                   return value.gesture;
                               } else {
                                   return GestureId::none;
                               }
                           },
                           *event)
                     : GestureId::none;
    };
    const auto next = [&engine] {
        // The engine is passed as a parameter and not captured. A coroutine keeps its parameters
        // in its own frame, while captures live in the lambda object, which may be gone when the
        // coroutine resumes.
        return runTask([](HotkeyEngine& engine) -> QCoro::Task<std::optional<HotkeyEvent>> {
            co_return co_await engine.events().next();
        }(engine));
    };

    engine.handle(InputEvent::flagsChanged(ModifierMask::option, Keycode::rightOption, at));
    const GestureId first = gestureOf(next());
    // Stops the test here, because comparing later ids with none would prove nothing.
    ASSERT_NE(first, GestureId::none);
    EXPECT_TRUE(engine.stillOwns(first));
    // Taken while the gesture still owns the engine, as a start waiting for its turn would do; the
    // release must then reach this same token.
    const std::stop_token firstEnds = engine.ownershipEnds(first);
    EXPECT_FALSE(firstEnds.stop_requested());
    engine.handle(InputEvent::flagsChanged(ModifierMask(), Keycode::rightOption, at));
    EXPECT_EQ(gestureOf(next()), first) << "the stop names the gesture it ends";
    EXPECT_FALSE(engine.stillOwns(first)) << "a start read after its key was let go must start nothing";
    EXPECT_TRUE(firstEnds.stop_requested()) << "a start waiting for its turn is not told of the release";
    // Asking too late gives a token that is already stopped, so a late caller does not wait for an
    // end that has passed.
    EXPECT_TRUE(engine.ownershipEnds(first).stop_requested());

    engine.handle(InputEvent::flagsChanged(ModifierMask::option, Keycode::rightOption, at));
    const GestureId second = gestureOf(next());
    // The same key gives a new id on each press. The ids are what lets a late end be told from the
    // current session.
    EXPECT_NE(second, first);
    const std::stop_token secondEnds = engine.ownershipEnds(second);
    // The first gesture is long over when its dictation reports the end. The call must leave the
    // second one and its token alone.
    engine.endGesture(first);
    EXPECT_TRUE(engine.stillOwns(second)) << "the end of the dictation before ended the next one";
    EXPECT_FALSE(secondEnds.stop_requested());
    // This time the id is the owner's, so ownership ends although the key was never released.
    engine.endGesture(second);
    EXPECT_FALSE(engine.stillOwns(second));
    EXPECT_TRUE(secondEnds.stop_requested());
    // The engine has no owner at this point, and none must still not count as owning it.
    EXPECT_FALSE(engine.stillOwns(GestureId::none)) << "a start from the menu is no key's";
}

TEST(HotkeyEngine, UpdatingOneBindingKeepsTheOthers) {
    HotkeyEngine engine(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    // An empty optional means keep the binding, not remove it.
    engine.updateBindings(std::nullopt, WandBinding{ModifierMask::command, Keycode::v}, std::nullopt);
    const auto at = SteadyClock::instance().now();

    engine.handle(InputEvent::keyDown(Keycode::l, ModifierMask::control, at));
    EXPECT_EQ(engine.currentOwner(), SessionOwner::none) << "the old wand must be gone";
    engine.handle(InputEvent::keyDown(Keycode::v, ModifierMask::command, at));
    EXPECT_EQ(engine.currentOwner(), SessionOwner::wand);
    // The wand must be let go before hands-free is tried, as one gesture at a time owns the
    // engine. No modifiers are needed for the release.
    engine.handle(InputEvent::keyUp(Keycode::v, ModifierMask(), at));
    engine.handle(InputEvent::keyDown(Keycode::d, ModifierMask::control | ModifierMask::option, at));
    EXPECT_EQ(engine.currentOwner(), SessionOwner::handsFree) << "hands-free must keep its binding";
}

// A reader may be behind when the engine finishes, so events already queued must still be
// delivered before the end.
TEST(HotkeyEngine, FinishEndsTheEventsAfterWhatWasEmitted) {
    HotkeyEngine engine(PTTBinding{Keycode::rightOption, 0}, WandBinding::defaults(),
                        HandsFreeBinding::defaults());
    const auto at = SteadyClock::instance().now();
    engine.handle(InputEvent::flagsChanged(ModifierMask::option, Keycode::rightOption, at));
    engine.finish();

    EXPECT_EQ(nextEvent(engine), HotkeyEvent(SessionStart{SessionSource::ptt}));
    // The empty result marks the end of the events. The key is still down at finish(), and no stop
    // is made up for it.
    EXPECT_EQ(nextEvent(engine), std::nullopt);
}

// The number is the raw value of the gesture id, and an event built without one shows 0. The
// cancel has no fields, so its text is the bare name.
TEST(HotkeyEvents, TextFormsNameTheCaseAndTheSource) {
    EXPECT_EQ(toString(HotkeyEvent(SessionStart{SessionSource::handsFree, GestureId{3}})),
              QStringLiteral("sessionStart(source: handsFree, gesture: 3)"));
    EXPECT_EQ(toString(HotkeyEvent(SessionStop{SessionSource::wand})),
              QStringLiteral("sessionStop(source: wand, gesture: 0)"));
    EXPECT_EQ(toString(HotkeyEvent(HandsFreeCanceled{})), QStringLiteral("handsFreeCanceled"));
    EXPECT_EQ(toString(SessionSource::ptt), QStringLiteral("ptt"));
}

}  // namespace
}  // namespace pelm
