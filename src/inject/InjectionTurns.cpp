#include "inject/InjectionTurns.h"

namespace pelm {

InjectionTurns::Turn::~Turn() {
    if (!line_) {
        return;
    }
    if (line_->waiting.empty()) {
        line_->taken = false;
        return;
    }
    // The turn passes straight on, so that nobody who asked later comes first; the next injection resumes
    // from the event loop, never inside the one ending here.
    auto [next, thread] = line_->waiting.front();
    line_->waiting.pop_front();
    thread.post([next] { next.resume(); });
}

bool InjectionTurns::Awaiter::await_ready() {
    if (line_->taken) {
        return false;
    }
    line_->taken = true;
    return true;
}

void InjectionTurns::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    line_->waiting.emplace_back(waiter, ThreadHandle::current());
}

}  // namespace pelm
