#pragma once
// UsersPresses: the user's own key presses and clicks, as the keyboard tap sees them: our injector's keys
// and the keys our grabs take (the hotkeys) are not counted. Two facts are kept, never which key or where:
// how many presses there have been, so that a dictation can tell whether the user pressed a key or clicked
// since it began (in the target or in another window: they have moved on); and when a key that types (not
// a modifier) last went down, so that our keys wait for a typing user also when their key came and went
// between two of our looks at the keyboard.
//
// Thread-safe: the tap records on its own thread, the injector reads on the main thread.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/Clock.h"

namespace pelm {

class UsersPresses {
public:
    // A key of the user's went down at `at` (on the clock that the injector's keys use).
    void keyPressed(bool types, Clock::TimePoint at) {
        if (types) {
            lastTypingKey_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
            hasTyped_.store(true, std::memory_order_release);
        }
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    // A button of the user's pointer went down (not the wheel).
    void clicked() { count_.fetch_add(1, std::memory_order_relaxed); }

    // The presses so far: a later, larger count means the user acted in between.
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

    // When a key that types last went down; none before the first.
    std::optional<Clock::TimePoint> lastTypingKey() const {
        if (!hasTyped_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return Clock::TimePoint(Clock::Duration(lastTypingKey_.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<bool> hasTyped_{false};
    std::atomic<Clock::Duration::rep> lastTypingKey_{0};
};

}  // namespace pelm
