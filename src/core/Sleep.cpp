#include "core/Sleep.h"

namespace pelm {

// What the alarm and the stop callback share; outlives the awaiter when either fires late.
struct SleepAwaiter::Wait {
    std::coroutine_handle<> handle;
    ThreadHandle thread;
    bool resumed = false;  // touched on the sleeper's thread only
    bool elapsed = false;

    void finish(bool hasElapsed) {
        if (resumed) {
            return;
        }
        resumed = true;
        elapsed = hasElapsed;
        handle.resume();
    }
};

void SleepAwaiter::StopWaiting::operator()() const {
    wait->thread.post([wait = wait] { wait->finish(false); });
}

SleepAwaiter::SleepAwaiter(Clock& clock, Clock::TimePoint deadline, std::stop_token stop)
    : clock_(clock), deadline_(deadline), stop_(std::move(stop)) {}

SleepAwaiter::SleepAwaiter(SleepAwaiter&& other) noexcept
    : clock_(other.clock_), deadline_(other.deadline_), stop_(std::move(other.stop_)) {}

SleepAwaiter::~SleepAwaiter() = default;

bool SleepAwaiter::await_ready() {
    if (stop_.stop_requested()) {
        immediateResult_ = false;
    } else if (clock_.now() >= deadline_) {
        immediateResult_ = true;
    }
    return immediateResult_.has_value();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    wait_ = std::make_shared<Wait>(Wait{handle, ThreadHandle::current()});
    // The alarm rings on this thread, outside any call of ours, so it may resume directly.
    alarm_ = clock_.setAlarm(deadline_, [wait = wait_] { wait->finish(true); });
    stopCallback_.emplace(stop_, StopWaiting{wait_});
}

bool SleepAwaiter::await_resume() {
    if (immediateResult_) {
        return *immediateResult_;
    }
    stopCallback_.reset();
    alarm_.reset();
    return wait_->elapsed;
}

SleepAwaiter sleepUntil(Clock& clock, Clock::TimePoint deadline, std::stop_token stop) {
    return SleepAwaiter(clock, deadline, std::move(stop));
}

SleepAwaiter sleepFor(Clock& clock, Clock::Duration duration, std::stop_token stop) {
    return SleepAwaiter(clock, clock.now() + duration, std::move(stop));
}

}  // namespace pelm
