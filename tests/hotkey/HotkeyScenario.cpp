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
                      std::vector<Heard>& heard, std::stop_token stop) {
    while (auto event = co_await events.next(stop)) {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
        heard.push_back({static_cast<int>(at.count()), *event});
    }
}

}  // namespace

std::optional<HotkeyEvent> nextEvent(HotkeyEngine& engine) {
    return runTask([](HotkeyEngine& engine) -> QCoro::Task<std::optional<HotkeyEvent>> {
        co_return co_await engine.events().next();
    }(engine));
}

std::vector<Heard> play(const Scenario& scenario) {
    ManualClock clock;
    HotkeyEngine engine(scenario.ptt, scenario.wand, scenario.combo);
    auto keyboard = std::make_unique<FakeKeyboardTap>(clock);
    FakeKeyboardTap& desktop = *keyboard;
    EventTap tap(engine, std::move(keyboard), clock, scenario.ptt, scenario.wand, scenario.combo);
    runTask(tap.start());

    const auto start = clock.now();
    std::vector<Heard> heard;
    std::stop_source stopCollecting;
    auto collector = collect(engine.events(), clock, start, heard, stopCollecting.get_token());

    struct Apply {
        HotkeyEngine& engine;
        EventTap& tap;
        FakeKeyboardTap& desktop;
        void operator()(const KeyAction& key) const { desktop.report(key.kind, key.keycode, key.flags); }
        void operator()(const ClearOwner&) const { engine.forceClearOwner(); }
        void operator()(const Rebind& bindings) const {
            engine.updateBindings(bindings.ptt, bindings.wand, bindings.combo);
            tap.updateBindings(bindings.ptt, bindings.wand, bindings.combo);
        }
        void operator()(const HoldHotkeys& hold) const { tap.setHeld(hold.held); }
    };
    for (const auto& step : scenario.steps) {
        clock.advanceTo(start + std::chrono::milliseconds(step.atMs));
        std::visit(Apply{engine, tap, desktop}, step.action);
        ThreadHandle::runPending();
    }
    clock.advanceTo(start + std::chrono::milliseconds(scenario.endMs));

    stopCollecting.request_stop();
    ThreadHandle::runPending();
    return heard;
}

}  // namespace pelm::testing
