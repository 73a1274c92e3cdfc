#pragma once
// A handle to one thread's Qt event loop that any thread can post work to.
//
// This is the only way a value or a wake-up crosses threads in Pelm: a system thread (audio, X11, gRPC,
// a worker) never resumes a coroutine directly; it posts the resumption to the thread the coroutine waits
// on. Work travels through a mutex-guarded queue of our own (Qt's event queue only carries an argument-
// less "drain" call), so the hand-over is visible to ThreadSanitizer.

#include <functional>
#include <memory>

namespace pelm {

namespace detail {
struct ThreadQueue;
}

class ThreadHandle {
public:
    // The calling thread's handle. The thread must run a Qt event loop for posted work to run.
    static ThreadHandle current();

    // Queues `work` to run on the handle's thread, after what was queued before. Safe from any thread.
    // Work posted after that thread's queue has ended (its thread exited) is dropped.
    void post(std::function<void()> work) const;

    // Runs, on the calling thread, what has been posted to it so far (and what that work posts in
    // turn), without waiting for the event loop. For deterministic tests; returns how many ran.
    static std::size_t runPending();
    // Runs, on the calling thread, what has been posted to it, one piece at a time, until `done` holds
    // or nothing is left; returns whether `done` holds.
    static bool runPendingUntil(const std::function<bool()>& done);

    bool isCurrent() const;
    friend bool operator==(const ThreadHandle&, const ThreadHandle&) = default;

private:
    explicit ThreadHandle(std::shared_ptr<detail::ThreadQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<detail::ThreadQueue> queue_;
};

}  // namespace pelm
