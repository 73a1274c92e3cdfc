#pragma once
// A one-shot "it has happened" that one coroutine at a time can await, with or without a time limit on
// an injectable clock. Main thread.

#include <utility>

#include <QCoroTask>

#include "core/AsyncStream.h"
#include "core/Clock.h"

namespace pelm {

class Completion {
public:
    Completion() : Completion(AsyncStream<Done>::make()) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Marks it done and wakes the waiter; later calls do nothing.
    void complete();
    bool isComplete() const noexcept { return complete_; }

    // Returns once it is done.
    [[nodiscard]] QCoro::Task<> wait();
    // True once it is done; false when `limit` passes first.
    [[nodiscard]] QCoro::Task<bool> waitFor(Clock& clock, Clock::Duration limit);

private:
    struct Done {};
    explicit Completion(std::pair<AsyncStream<Done>, AsyncStream<Done>::Continuation> made)
        : stream_(std::move(made.first)), signal_(std::move(made.second)) {}

    bool complete_ = false;
    AsyncStream<Done> stream_;
    AsyncStream<Done>::Continuation signal_;
};

}  // namespace pelm
