/*
 * Plays a scenario's steps against a real engine and tap, with the keyboard and the clock replaced
 * by fakes, and records what the engine emits. For each step the clock moves first, then the
 * action runs, then pending work is drained so the collecting coroutine can note events at that
 * step's time. Gesture numbers are blanked in the results, but kept aside so that later steps can
 * end a particular dictation.
 */
#include "HotkeyScenario.h"

#include <stop_token>

#include "core/ThreadHandle.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeyEngine.h"
#include "platform/fake/FakeKeyboardTap.h"
#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

QCoro::Task<> collect(AsyncStream<HotkeyEvent>& events, Clock& clock, Clock::TimePoint start,
                      std::vector<Heard>& heard, std::vector<GestureId>& started, std::stop_token stop) {
    while (auto event = co_await events.next(stop)) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
        if (const auto* start = std::get_if<SessionStart>(&*event)) {
            // Saved before the number is blanked below: DictationEnds looks gestures up in this
            // list by their order.
            started.push_back(start->gesture);
        }
        heard.push_back({static_cast<int>(at.count()), withoutGesture(*event)});
    }
}

}  // namespace

HotkeyEvent withoutGesture(HotkeyEvent event) {
    std::visit(
        [](auto& value) {
            // Alternatives without a gesture field pass through unchanged.
            if constexpr (requires { value.gesture; }) {
                value.gesture = GestureId::none;
            }
        },
        event);
    return event;
}

std::optional<HotkeyEvent> nextEvent(HotkeyEngine& engine) {
    std::optional<HotkeyEvent> event =
        runTask([](HotkeyEngine& engine) -> QCoro::Task<std::optional<HotkeyEvent>> {
            co_return co_await engine.events().next();
        }(engine));
    if (event) {
        event = withoutGesture(*event);
    }
    return event;
}

std::vector<Heard> play(const Scenario& scenario) {
    ManualClock clock;
    HotkeyEngine engine(scenario.ptt, scenario.wand, scenario.combo);
    auto keyboard = std::make_unique<FakeKeyboardTap>(clock);
    // Taken before the move, since the steps still need the fake; it stays valid only as long as
    // the tap's keyboard does.
    FakeKeyboardTap& desktop = *keyboard;
    EventTap tap(engine, std::move(keyboard), clock, scenario.ptt, scenario.wand, scenario.combo);
    runTask(tap.start());

    const auto start = clock.now();
    std::vector<Heard> heard;
    std::vector<GestureId> started;
    std::stop_source stopCollecting;
    auto collector = collect(engine.events(), clock, start, heard, started, stopCollecting.get_token());

    struct Apply {
        HotkeyEngine& engine;
        EventTap& tap;
        FakeKeyboardTap& desktop;
        const std::vector<GestureId>& started;
        void operator()(const KeyAction& key) const { desktop.report(key.kind, key.keycode, key.flags); }
        void operator()(const DictationEnds& end) const {
            // Counted from 1, so nth 1 reads started[0]; an nth beyond the starts heard so far
            // ends GestureId::none instead.
            const auto index = static_cast<std::size_t>(end.nth - 1);
            engine.endGesture(index < started.size() ? started[index] : GestureId::none);
        }
        void operator()(const Rebind& bindings) const {
            engine.updateBindings(bindings.ptt, bindings.wand, bindings.combo);
            tap.updateBindings(bindings.ptt, bindings.wand, bindings.combo);
        }
        void operator()(const HoldHotkeys& hold) const { tap.setHeld(hold.held); }
    };
    for (const auto& step : scenario.steps) {
        clock.advanceTo(start + std::chrono::milliseconds(step.atMs));
        std::visit(Apply{engine, tap, desktop, started}, step.action);
        ThreadHandle::runPending();
    }
    clock.advanceTo(start + std::chrono::milliseconds(scenario.endMs));

    // Ends the collector's wait for a next event; the drain then lets it finish.
    stopCollecting.request_stop();
    ThreadHandle::runPending();
    return heard;
}

}  // namespace pelm::testing
