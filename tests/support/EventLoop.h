#pragma once
// Running Qt's event loop from a test body: until a coroutine finishes or a condition holds.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace pelm::testing {

using namespace std::chrono_literals;

// Thrown when a test waited longer than its limit; GoogleTest reports it as the test's failure.
class WaitTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the event loop until `condition` holds, for at most `limit`. Throws WaitTimedOut otherwise.
void runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// Runs the event loop for `duration` of real time (for "nothing happens" checks).
void runFor(std::chrono::milliseconds duration);

// Runs the event loop until `task` has finished and returns its result (rethrowing its exception).
// Throws WaitTimedOut after `limit`; the task then keeps running detached and touches nothing of the
// caller's.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 10s) {
    struct State {
        QPointer<QEventLoop> loop;
        bool finished = false;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                state->result.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        if (state->loop) {
            state->loop->quit();
        }
    }(std::move(task), state);
    if (!state->finished) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->finished) {
        throw WaitTimedOut("the coroutine did not finish within the test's limit");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->result);
    }
}

}  // namespace pelm::testing
