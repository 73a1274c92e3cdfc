/*
 * Stands in for the desktop's key stream in tests. report() filters an event by the watch and by
 * the presses already let through, then posts it to the thread that called start(). Each start()
 * makes a new shared delivery gate, and stop() closes it, so events still queued at that moment
 * are dropped when their turn comes.
 */
#include "platform/fake/FakeKeyboardTap.h"

#include <algorithm>

namespace pelm {

void FakeKeyboardTap::report(KeyEventKind kind, std::uint16_t keycode, std::uint64_t flags) {
    if (!running_) {
        return;
    }
    const auto& observed = watch_.observedKeys;
    const bool isObserved = std::find(observed.begin(), observed.end(), keycode) != observed.end();
    // A modifier key's change is its release when its press was reported.
    const bool wasDown = reportedDown_.contains(keycode);
    const bool isRelease = kind == KeyEventKind::keyUp || (kind == KeyEventKind::flagsChanged && wasDown);
    // If key 30 goes down while observed and setWatch() then drops it, its keyUp still passes, so
    // the sink isn't left with a held key.
    if (!isObserved && !(isRelease && wasDown)) {
        return;
    }
    if (isRelease) {
        reportedDown_.erase(keycode);
    } else {
        reportedDown_.insert(keycode);
    }
    owner_->post([delivery = delivery_, event = KeyEvent{kind, keycode, flags, clock_.now()}] {
        if (delivery->open) {
            delivery->sink(event);
        }
    });
}

QCoro::Task<> FakeKeyboardTap::start(KeyboardWatch watch, Sink sink) {
    ++startCount_;
    if (startFailure_) {
        throw KeyboardTapError(*startFailure_, "the fake tap was told to fail");
    }
    delivery_ = std::make_shared<Delivery>(Delivery{std::move(sink)});
    owner_ = ThreadHandle::current();
    watch_ = std::move(watch);
    running_ = true;
    co_return;
}

void FakeKeyboardTap::verifyHeldKeys() {
    ++verifyCount_;
    if (running_ && verifyAnswer_) {
        verifyAnswer_();
    }
}

void FakeKeyboardTap::stop() {
    if (delivery_) {
        delivery_->open = false;
    }
    running_ = false;
}

}  // namespace pelm
