#pragma once
// UserActions: the user's keys and clicks that reached an application, on the display server's clock, each
// with the window that had the keyboard focus then and the top-level window it went to. The keyboard tap
// records them (our own synthesized keys, our grabbed hotkeys and keys another program's grab takes are
// none; a modifier alone is one); the clipboard's owner reads them to tell a paste's target reading for our
// paste key from the user's own paste after it. The tap also notes how far it has handled the server's
// events, so that a reader can wait for a key the server stamped but the tap has not handled yet.
//
// Beside them it counts every press of the user's the tap sees (our own keys and our grabbed hotkeys are
// none; a key another program's grab takes, such as the window manager's Alt+Tab, is one), so that a
// dictation can tell whether the user acted since it began, and notes when a key that types (not a
// modifier) last went down, so that our keys wait for a typing user also when their key came and went
// between two of our looks at the keyboard.
//
// Thread-safe: the tap records on its own thread, the clipboard's owner reads on its own. Watchers are
// told on the recording thread, after each action.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "platform/DesktopTime.h"

namespace pelm {

struct UserAction {
    DesktopTime time;
    std::uint32_t focus = 0;  // the window with the keyboard focus when it happened; 0 when unknown
    std::uint32_t place = 0;  // the top-level window (or its frame) it went to: the focus's, or under a click

    friend bool operator==(const UserAction&, const UserAction&) = default;
};

class UserActions {
public:
    // More than anyone acts between a paste key and the reads that ask about it.
    static constexpr std::size_t kept = 64;

    void record(UserAction action) {
        {
            std::lock_guard lock(mutex_);
            actions_.push_back(action);
            if (actions_.size() > kept) {
                actions_.pop_front();
            }
            noteHandled(action.time);
        }
        std::lock_guard lock(watchersMutex_);
        for (const auto& [number, watcher] : watchers_) {
            watcher();
        }
    }

    // The recorder has handled every event the server stamped up to `time` (its own keys' too).
    void handledUntil(DesktopTime time) {
        std::lock_guard lock(mutex_);
        noteHandled(time);
    }

    // The latest moment the recorder has handled; none before its first event.
    std::optional<DesktopTime> handled() const {
        std::lock_guard lock(mutex_);
        return handled_;
    }

    // The actions after `moment`, oldest first.
    std::vector<UserAction> after(DesktopTime moment) const {
        std::lock_guard lock(mutex_);
        std::vector<UserAction> later;
        std::copy_if(actions_.begin(), actions_.end(), std::back_inserter(later),
                     [moment](const UserAction& action) { return moment.isBefore(action.time); });
        return later;
    }

    // `watcher` is told after each action from now on, on the recording thread, until unwatch(number).
    std::uint64_t watch(std::function<void()> watcher) {
        std::lock_guard lock(watchersMutex_);
        watchers_.emplace_back(++watchersMade_, std::move(watcher));
        return watchersMade_;
    }

    // Once this returns, the watcher is not running and is never told again.
    void unwatch(std::uint64_t number) {
        std::lock_guard lock(watchersMutex_);
        std::erase_if(watchers_, [number](const auto& watcher) { return watcher.first == number; });
    }

    // A key of the user's went down at `at` (on the clock that the injector's keys use).
    void keyPressed(bool types, Clock::TimePoint at) {
        if (types) {
            lastTypingKey_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
            hasTyped_.store(true, std::memory_order_release);
        }
        presses_.fetch_add(1, std::memory_order_relaxed);
    }
    // A button of the user's pointer went down (not the wheel).
    void clicked() { presses_.fetch_add(1, std::memory_order_relaxed); }

    // The presses so far: a later, larger count means the user acted in between.
    std::uint64_t presses() const { return presses_.load(std::memory_order_relaxed); }

    // When a key that types last went down; none before the first.
    std::optional<Clock::TimePoint> lastTypingKey() const {
        if (!hasTyped_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return Clock::TimePoint(Clock::Duration(lastTypingKey_.load(std::memory_order_relaxed)));
    }

private:
    void noteHandled(DesktopTime time) {
        if (!handled_ || handled_->isBefore(time)) {
            handled_ = time;
        }
    }

    mutable std::mutex mutex_;
    std::deque<UserAction> actions_;
    std::optional<DesktopTime> handled_;
    std::mutex watchersMutex_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers_;
    std::uint64_t watchersMade_ = 0;
    std::atomic<std::uint64_t> presses_{0};
    std::atomic<bool> hasTyped_{false};
    std::atomic<Clock::Duration::rep> lastTypingKey_{0};
};

}  // namespace pelm
