#include "app/controller/Completion.h"

#include <memory>
#include <stop_token>

namespace pelm {

void Completion::complete() {
    if (complete_) {
        return;
    }
    complete_ = true;
    signal_.finish();
}

QCoro::Task<> Completion::wait() {
    if (complete_) {
        co_return;
    }
    auto ended = co_await stream_.next();  // finishes with nullopt once complete() ran
    (void)ended;
}

QCoro::Task<bool> Completion::waitFor(Clock& clock, Clock::Duration limit) {
    if (complete_) {
        co_return true;
    }
    std::stop_source timeUp;
    auto ring = [timeUp]() mutable {
        timeUp.request_stop();
    };
    const std::unique_ptr<Clock::Alarm> alarm = clock.setAlarm(clock.now() + limit, std::move(ring));
    auto ended = co_await stream_.next(timeUp.get_token());
    (void)ended;
    co_return complete_;
}

}  // namespace pelm
