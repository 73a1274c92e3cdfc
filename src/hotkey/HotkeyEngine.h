#pragma once
// HotkeyEngine: the state machine that turns key events into the start and stop of dictations.
//
// Three gestures: push-to-talk (hold one modifier key for the minimum hold; release to stop), hands-free
// (press a combination to start, again to stop, Escape to cancel) and the wand (hold a combination;
// release its key to stop). One gesture owns the engine at a time. The event tap feeds it every key event
// and, while the push-to-talk key is held, a tick every 20 ms; the controller consumes `events()` and
// ends the gesture of each dictation that ends.
//
// A gesture's dictation ends with the release of the key that started it, even when the bindings changed
// while it ran.
//
// Confined to the main thread: every operation runs to completion there, one at a time. Emitting never
// waits (the stream buffers without limit), and a stop is emitted only by the gesture that emitted the
// matching start.

#include <optional>
#include <stop_token>
#include <utility>

#include "core/AsyncStream.h"
#include "core/Clock.h"
#include "hotkey/HotkeyBindings.h"
#include "hotkey/HotkeyEvents.h"

namespace pelm {

class HotkeyEngine {
public:
    HotkeyEngine(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo);
    HotkeyEngine(const HotkeyEngine&) = delete;
    HotkeyEngine& operator=(const HotkeyEngine&) = delete;

    SessionOwner currentOwner() const { return owner_; }

    // Replaces the bindings that are given; ownership, the hold and the arming stay as they are.
    void updateBindings(std::optional<PTTBinding> ptt, std::optional<WandBinding> wand,
                        std::optional<HandsFreeBinding> combo);

    // Whether `gesture` still owns the engine: its start was emitted and its stop not yet. A start taken
    // from the events after its gesture ended (the key let go meanwhile) records nothing more.
    bool stillOwns(GestureId gesture) const noexcept;
    // Stopped once `gesture` no longer owns the engine (its key let go, its second toggle, Escape, or
    // endGesture()); stopped already when it does not own it now. A start waiting for its turn stops
    // recording with it.
    std::stop_token ownershipEnds(GestureId gesture) const;

    // The dictation of `gesture` is being stopped (by its key's release, silence, a watchdog or the menu):
    // if that gesture still owns the engine, it ends without emitting anything, forgetting its
    // push-to-talk hold or arming the wand again (the hands-free combination keeps its arming). Any other
    // gesture, begun after that dictation's key was let go, is the user's next dictation and goes on,
    // whether or not its start was emitted.
    void endGesture(GestureId gesture);

    void handle(const InputEvent& event);

    // The clock tick: starts push-to-talk once the key has been held for the minimum hold.
    void advance(Clock::TimePoint now);

    // Ends `events()`.
    void finish();

    // The engine's events, for its one consumer.
    AsyncStream<HotkeyEvent>& events() { return events_; }

    // When the push-to-talk key went down; nullopt while it is up. The tap ticks only while it is held.
    std::optional<Clock::TimePoint> pushToTalkHeldSince() const { return pttHeldSince_; }

private:
    using Channel = std::pair<AsyncStream<HotkeyEvent>, AsyncStream<HotkeyEvent>::Continuation>;
    HotkeyEngine(PTTBinding ptt, WandBinding wand, HandsFreeBinding combo, Channel channel);

    void handleFlagsChanged(ModifierMask flags, Keycode keycode, Clock::TimePoint at);
    void handleKeyDown(Keycode keycode, ModifierMask flags);
    void handleKeyUp(Keycode keycode);
    void startPushToTalk();
    void startOwner(SessionOwner owner, SessionSource source, GestureId gesture);
    void stopOwner(SessionSource source);
    GestureId nextGesture() noexcept;
    void send(HotkeyEvent event);

    PTTBinding ptt_;
    WandBinding wand_;
    HandsFreeBinding combo_;
    SessionOwner owner_ = SessionOwner::none;
    GestureId ownerGesture_ = GestureId::none;  // the gesture whose start made `owner_`
    std::stop_source ownerEnds_;                // stopped when `ownerGesture_` ends
    GestureId lastGesture_ = GestureId::none;
    std::optional<Clock::TimePoint> pttHeldSince_;
    Keycode pttHeldKey_;                          // the key of the push-to-talk hold in progress
    GestureId pttHoldGesture_ = GestureId::none;  // numbered when the hold begins
    Keycode wandStartKey_;                        // the key that started the wand's dictation in progress
    bool pttStartEmitted_ = false;
    bool wandArmed_ = true;
    bool comboArmed_ = true;
    AsyncStream<HotkeyEvent> events_;
    AsyncStream<HotkeyEvent>::Continuation continuation_;
};

}  // namespace pelm
