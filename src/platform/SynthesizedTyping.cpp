/*
 * Keeps one mutex-guarded queue of noted keys between the typing side and the tap. A key enters
 * through sends() while a listener is set, and leaves when matched, when skipped by a later match,
 * or when its ended typing is forgotten. Removing the listener empties the queue.
 */
#include "platform/SynthesizedTyping.h"

#include <algorithm>
#include <utility>

namespace pelm {

// The moved-from scope loses its owner, so end() runs once per typing.
SynthesizedTyping::Typing::Typing(Typing&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), number_(other.number_) {}

SynthesizedTyping::Typing::~Typing() {
    if (owner_ != nullptr) {
        owner_->end(number_);
    }
}

void SynthesizedTyping::Typing::sends(Key key) {
    if (owner_ != nullptr) {
        owner_->note(number_, key);
    }
}

SynthesizedTyping::Typing SynthesizedTyping::begin() {
    std::lock_guard lock(mutex_);
    ++state_.openScopes;
    return Typing(this, ++typingsBegun_);
}

SynthesizedTyping::State SynthesizedTyping::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SynthesizedTyping::setListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    if (!listener_) {
        unseen_.clear();
    }
}

bool SynthesizedTyping::takeIfOurs(Key key) {
    std::lock_guard lock(mutex_);
    const auto ours = std::find_if(unseen_.begin(), unseen_.end(),
                                   [key](const NotedKey& noted) { return noted.key == key; });
    if (ours == unseen_.end()) {
        return false;
    }
    // With A down, A up, B down queued, a B down event removes all three.
    unseen_.erase(unseen_.begin(), std::next(ours));
    return true;
}

void SynthesizedTyping::forgetEnded(std::uint64_t endedTypings) {
    std::lock_guard lock(mutex_);
    // Compares order of ending, not of beginning: if typing 2 ends before typing 1, forgetEnded(1)
    // drops typing 2's keys and keeps typing 1's.
    std::erase_if(unseen_, [endedTypings](const NotedKey& noted) {
        return noted.ended && *noted.ended <= endedTypings;
    });
}

void SynthesizedTyping::note(std::uint64_t typing, Key key) {
    std::lock_guard lock(mutex_);
    // Without a tap nobody would ever take them.
    if (listener_) {
        unseen_.push_back({key, typing, std::nullopt});
    }
}

void SynthesizedTyping::end(std::uint64_t typing) {
    std::lock_guard lock(mutex_);
    --state_.openScopes;
    ++state_.endedScopes;
    for (NotedKey& noted : unseen_) {
        if (noted.typing == typing) {
            noted.ended = state_.endedScopes;
        }
    }
    // Under the lock, so that a listener being removed is never called afterwards; it only wakes a thread.
    if (listener_) {
        // The mutex is not recursive, so a listener calling state() or takeIfOurs() from here
        // would deadlock.
        listener_();
    }
}

}  // namespace pelm
