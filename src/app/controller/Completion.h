#pragma once
// A one-shot "it has happened" that any number of coroutines can await, with or without a time limit on
// an injectable clock. Main thread.

#include <memory>
#include <stop_token>
#include <vector>

#include <QCoroTask>

#include "core/AsyncStream.h"
#include "core/Clock.h"

namespace pelm {

class Completion {
public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Marks it done and wakes every waiter; later calls do nothing.
    void complete();
    bool isComplete() const noexcept { return complete_; }

    // Returns once it is done, or once `giveUp` is requested.
    [[nodiscard]] QCoro::Task<> wait(std::stop_token giveUp = {});
    // True once it is done; false when `limit` passes first.
    [[nodiscard]] QCoro::Task<bool> waitFor(Clock& clock, Clock::Duration limit);

private:
    struct Done {};
    // Each waiter has a stream of its own, which complete() finishes.
    QCoro::Task<> waitUntilDoneOr(std::stop_token giveUp);

    bool complete_ = false;
    std::vector<AsyncStream<Done>::Continuation> waiters_;
};

// Runs `task` to its end, then completes `done`; an exception of the task is logged (as `what` failed)
// and dropped.
QCoro::Task<> completeWhenDone(QCoro::Task<> task, std::shared_ptr<Completion> done, const char* what);

}  // namespace pelm
