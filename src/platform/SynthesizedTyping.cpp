#include "platform/SynthesizedTyping.h"

#include <utility>

namespace pelm {

SynthesizedTyping::Typing::Typing(Typing&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

SynthesizedTyping::Typing::~Typing() {
    if (owner_ != nullptr) {
        owner_->end();
    }
}

SynthesizedTyping::Typing SynthesizedTyping::begin() {
    std::lock_guard lock(mutex_);
    ++state_.openScopes;
    return Typing(this);
}

SynthesizedTyping::State SynthesizedTyping::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SynthesizedTyping::setListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SynthesizedTyping::end() {
    std::lock_guard lock(mutex_);
    --state_.openScopes;
    ++state_.endedScopes;
    // Under the lock, so that a listener being removed is never called afterwards; it only wakes a thread.
    if (listener_) {
        listener_();
    }
}

}  // namespace pelm
