#pragma once
// One injection at a time, in the order they asked: a text typed key by key takes seconds, and a second
// text sent meanwhile would interleave with it, or paste into the middle of it. Each injection awaits its
// Turn and holds it until it has ended; the next one in line resumes on its own thread once the turn is
// given up. Confined to one thread; copies of the injector share one object.

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

#include "core/ThreadHandle.h"

namespace pelm {

class InjectionTurns {
    struct Line {
        bool taken = false;
        std::deque<std::pair<std::coroutine_handle<>, ThreadHandle>> waiting;  // in the order they came
    };

public:
    // The right to inject, until destroyed.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<Line> line) : line_(std::move(line)) {}
        Turn(Turn&& other) noexcept : line_(std::move(other.line_)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();

    private:
        std::shared_ptr<Line> line_;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Line> line) : line_(std::move(line)) {}
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiter);
        Turn await_resume() { return Turn(line_); }

    private:
        std::shared_ptr<Line> line_;
    };

    // `Turn turn = co_await turns.next();` resumes once every injection that asked before has ended.
    [[nodiscard]] Awaiter next() { return Awaiter(line_); }

private:
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

}  // namespace pelm
