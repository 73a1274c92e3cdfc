#pragma once
// Cancellable sleeps on a Clock: `bool elapsed = co_await sleepFor(clock, 20ms, stop);`
// The result is true when the time has passed and false when `stop` was requested first (at once when it
// already was). A coroutine that sleeps is resumed on its own thread.

#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/Clock.h"
#include "core/ThreadHandle.h"

namespace pelm {

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::TimePoint deadline, std::stop_token stop);
    // Movable until awaited (some compilers move the awaiter into the coroutine frame).
    SleepAwaiter(SleepAwaiter&& other) noexcept;
    SleepAwaiter& operator=(SleepAwaiter&&) = delete;
    ~SleepAwaiter();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    struct Wait;
    struct StopWaiting {
        std::shared_ptr<Wait> wait;
        void operator()() const;
    };

    Clock& clock_;
    Clock::TimePoint deadline_;
    std::stop_token stop_;
    std::optional<bool> immediateResult_;
    std::shared_ptr<Wait> wait_;
    std::unique_ptr<Clock::Alarm> alarm_;
    std::optional<std::stop_callback<StopWaiting>> stopCallback_;
};

[[nodiscard]] SleepAwaiter sleepUntil(Clock& clock, Clock::TimePoint deadline, std::stop_token stop = {});
[[nodiscard]] SleepAwaiter sleepFor(Clock& clock, Clock::Duration duration, std::stop_token stop = {});

}  // namespace pelm
