#pragma once
// AsyncStream<T>: the one channel type for every stream of values in Pelm.
//
// The producer side (Continuation) is thread-safe and may be copied: any thread may yield values and
// finish the stream. The consumer side (AsyncStream) belongs to one coroutine at a time, which awaits
// `co_await stream.next(stop)`: the next value, or std::nullopt once the stream has finished and its
// buffer is drained, or when `stop` is requested while it waits. The waiting coroutine is always resumed
// on its own thread, posted there through its ThreadHandle, never from inside yield() or finish().
//
// Values yielded while nobody waits are buffered by the stream's policy: without limit, or keeping the
// newest N (the oldest is dropped to make room; N = 0 keeps nothing). Values buffered before finish()
// are still delivered after it. Destroying the consumer side ends the stream: later yields are refused.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/ThreadHandle.h"

namespace pelm {

// How many values a stream keeps while nobody is waiting for them.
class Buffering {
public:
    static constexpr Buffering unbounded() { return Buffering(std::nullopt); }
    static constexpr Buffering newest(std::size_t count) { return Buffering(count); }
    constexpr std::optional<std::size_t> limit() const { return limit_; }

private:
    constexpr explicit Buffering(std::optional<std::size_t> limit) : limit_(limit) {}
    std::optional<std::size_t> limit_;
};

enum class YieldResult {
    enqueued,    // delivered to the waiting consumer or buffered
    dropped,     // buffered, but the buffer was full: the oldest value (or, with newest(0), this one) is gone
    terminated,  // the stream has finished or its consumer is gone; the value was discarded
};

// Why a stream ended, as told to its termination handler.
enum class Termination { finished, consumerGone };

template <typename T>
class AsyncStream {
    struct Waiter;
    struct State;

public:
    class Continuation;
    class NextAwaiter;

    // A new stream and its producer side.
    static std::pair<AsyncStream, Continuation> make(Buffering buffering = Buffering::unbounded()) {
        auto state = std::make_shared<State>(buffering.limit());
        return {AsyncStream(state), Continuation(state)};
    }

    AsyncStream(AsyncStream&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { release(); }

    // The next value; std::nullopt when the stream has ended or `stop` was requested. One waiter at a time.
    [[nodiscard]] NextAwaiter next(std::stop_token stop = {}) { return NextAwaiter(state_, std::move(stop)); }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) {
            return;
        }
        std::function<void(Termination)> handler;
        {
            std::lock_guard lock(state_->mutex);
            state_->consumerGone = true;
            state_->buffer.clear();
            handler = state_->takeTerminationHandler();
        }
        if (handler) {
            handler(Termination::consumerGone);
        }
        state_.reset();
    }

    struct Waiter {
        std::coroutine_handle<> handle;
        std::optional<ThreadHandle> thread;
        std::optional<T> value;
    };

    struct State {
        explicit State(std::optional<std::size_t> bufferLimit) : limit(bufferLimit) {}

        std::function<void(Termination)> takeTerminationHandler() {
            if (terminationReported) {
                return {};
            }
            terminationReported = true;
            return std::exchange(onTermination, {});
        }

        std::mutex mutex;
        const std::optional<std::size_t> limit;
        std::deque<T> buffer;
        Waiter* waiter = nullptr;  // the suspended next(), if any
        bool finished = false;
        bool consumerGone = false;
        bool terminationReported = false;
        std::function<void(Termination)> onTermination;
    };

    std::shared_ptr<State> state_;

public:
    class Continuation {
    public:
        // Hands `value` to the waiting consumer or buffers it.
        YieldResult yield(T value) const {
            std::unique_lock lock(state_->mutex);
            if (state_->finished || state_->consumerGone) {
                return YieldResult::terminated;
            }
            if (Waiter* waiter = std::exchange(state_->waiter, nullptr)) {
                waiter->value.emplace(std::move(value));
                auto handle = waiter->handle;
                auto thread = *waiter->thread;
                lock.unlock();
                thread.post([handle] { handle.resume(); });
                return YieldResult::enqueued;
            }
            const auto& limit = state_->limit;
            if (limit && state_->buffer.size() >= *limit) {
                if (*limit == 0) {
                    return YieldResult::dropped;
                }
                state_->buffer.pop_front();
                state_->buffer.push_back(std::move(value));
                return YieldResult::dropped;
            }
            state_->buffer.push_back(std::move(value));
            return YieldResult::enqueued;
        }

        // Ends the stream: the consumer gets what is buffered, then std::nullopt. Later calls do nothing.
        void finish() const {
            std::function<void(Termination)> handler;
            {
                std::unique_lock lock(state_->mutex);
                if (state_->finished) {
                    return;
                }
                state_->finished = true;
                handler = state_->takeTerminationHandler();
                if (Waiter* waiter = std::exchange(state_->waiter, nullptr)) {
                    auto handle = waiter->handle;
                    auto thread = *waiter->thread;
                    lock.unlock();
                    thread.post([handle] { handle.resume(); });
                }
            }
            if (handler) {
                handler(Termination::finished);
            }
        }

        // Called once, on the thread that ends the stream, when it finishes or its consumer goes away.
        // Called at once when that has already happened.
        void onTermination(std::function<void(Termination)> handler) const {
            std::optional<Termination> already;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->terminationReported) {
                    state_->onTermination = std::move(handler);
                    return;
                }
                already = state_->consumerGone ? Termination::consumerGone : Termination::finished;
            }
            handler(*already);
        }

        bool isTerminated() const {
            std::lock_guard lock(state_->mutex);
            return state_->finished || state_->consumerGone;
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class NextAwaiter {
    public:
        // Movable until awaited (some compilers move the awaiter into the coroutine frame).
        NextAwaiter(NextAwaiter&& other) noexcept
            : state_(std::move(other.state_)), stop_(std::move(other.stop_)) {}
        NextAwaiter& operator=(NextAwaiter&&) = delete;

        bool await_ready() const noexcept { return false; }

        bool await_suspend(std::coroutine_handle<> handle) {
            auto self = ThreadHandle::current();
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->buffer.empty()) {
                    waiter_.value.emplace(std::move(state_->buffer.front()));
                    state_->buffer.pop_front();
                    return false;
                }
                if (state_->finished || state_->consumerGone || stop_.stop_requested()) {
                    return false;
                }
                waiter_.handle = handle;
                waiter_.thread = std::move(self);
                state_->waiter = &waiter_;
            }
            // May run the callback at once when stop was requested in the meantime: it only posts.
            stopCallback_.emplace(stop_, StopWaiting{state_, &waiter_});
            return true;
        }

        std::optional<T> await_resume() {
            stopCallback_.reset();
            return std::move(waiter_.value);
        }

    private:
        friend class AsyncStream;
        NextAwaiter(std::shared_ptr<State> state, std::stop_token stop)
            : state_(std::move(state)), stop_(std::move(stop)) {}

        // Withdraws the waiter (unless a value or the end got to it first) and resumes it empty-handed.
        struct StopWaiting {
            std::shared_ptr<State> state;
            Waiter* waiter;
            void operator()() const {
                std::unique_lock lock(state->mutex);
                if (state->waiter != waiter) {
                    return;
                }
                state->waiter = nullptr;
                auto handle = waiter->handle;
                auto thread = *waiter->thread;
                lock.unlock();
                thread.post([handle] { handle.resume(); });
            }
        };

        std::shared_ptr<State> state_;
        std::stop_token stop_;
        Waiter waiter_;
        std::optional<std::stop_callback<StopWaiting>> stopCallback_;
    };
};

}  // namespace pelm
