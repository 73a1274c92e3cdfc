#pragma once
// A lock for the coroutines of one thread: `auto guard = co_await mutex.lock();` suspends until the lock
// is free and holds it until the guard goes away. Waiters get the lock in the order they asked for it,
// each resumed through its thread's queue. The mutex must outlive its guards and waiters.

#include <coroutine>
#include <deque>
#include <utility>

#include "core/ThreadHandle.h"

namespace pelm {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_ != nullptr) {
                mutex_->unlock();
            }
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
        AsyncMutex* mutex_;
    };

    class LockAwaiter {
    public:
        bool await_ready() noexcept { return mutex_.tryLock(); }
        void await_suspend(std::coroutine_handle<> handle) {
            mutex_.waiters_.emplace_back(handle, ThreadHandle::current());
        }
        Guard await_resume() noexcept { return Guard(mutex_); }

    private:
        friend class AsyncMutex;
        explicit LockAwaiter(AsyncMutex& mutex) : mutex_(mutex) {}
        AsyncMutex& mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    [[nodiscard]] LockAwaiter lock() { return LockAwaiter(*this); }
    bool isLocked() const noexcept { return locked_; }

private:
    bool tryLock() noexcept {
        if (locked_) {
            return false;
        }
        locked_ = true;
        return true;
    }

    // Hands the lock to the first waiter, which then holds it, or frees it.
    void unlock() {
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto [handle, thread] = waiters_.front();
        waiters_.pop_front();
        thread.post([handle] { handle.resume(); });
    }

    bool locked_ = false;
    std::deque<std::pair<std::coroutine_handle<>, ThreadHandle>> waiters_;
};

}  // namespace pelm
