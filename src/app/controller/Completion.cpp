/*
 * Implements the one-shot signal by giving each waiter a stream that completing, or the waiter's
 * own stop token, ends. The time limit is such a token, requested by a clock alarm.
 */
#include "app/controller/Completion.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/controller/ControllerLogging.h"

namespace pelm {

void Completion::complete() {
    if (complete_) {
        return;
    }
    complete_ = true;
    // The flag is set and the list emptied first, so a waiter resumed by finish() can wait again
    // without changing the list being walked.
    for (const auto& waiter : std::exchange(waiters_, {})) {
        waiter.finish();
    }
}

QCoro::Task<> Completion::wait(std::stop_token giveUp) {
    co_await waitUntilDoneOr(std::move(giveUp));
}

QCoro::Task<bool> Completion::waitFor(Clock& clock, Clock::Duration limit) {
    std::stop_source timeUp;
    // The copy shares its stop state with timeUp, so the alarm reaches the token awaited below.
    auto ring = [timeUp]() mutable {
        timeUp.request_stop();
    };
    const std::unique_ptr<Clock::Alarm> alarm = clock.setAlarm(clock.now() + limit, std::move(ring));
    co_await waitUntilDoneOr(timeUp.get_token());
    // Reads the flag, not what ended the wait: completion counts even if time ran out too.
    co_return complete_;
}

QCoro::Task<> Completion::waitUntilDoneOr(std::stop_token giveUp) {
    if (complete_) {
        co_return;
    }
    // Waiters that gave up have let go of their streams.
    std::erase_if(waiters_, [](const auto& waiter) { return waiter.isTerminated(); });
    auto [stream, signal] = AsyncStream<Done>::make();
    waiters_.push_back(std::move(signal));
    auto ended = co_await stream.next(std::move(giveUp));  // nullopt once complete() ran or on giving up
    (void)ended;
}

QCoro::Task<> completeWhenDone(QCoro::Task<> task, std::shared_ptr<Completion> done, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qCWarning(lcSessionController, "%s failed: %s", what, error.what());
    }
    done->complete();
}

}  // namespace pelm
