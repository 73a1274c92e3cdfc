#include "core/ThreadHandle.h"

#include <deque>
#include <mutex>

#include <QObject>

namespace pelm {
namespace detail {

class QueueReceiver;

struct ThreadQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool drainRequested = false;
    QueueReceiver* receiver = nullptr;  // null once the thread's queue has ended
};

// Lives on the queue's thread and receives the argument-less drain calls.
class QueueReceiver final : public QObject {
    Q_OBJECT
public:
    explicit QueueReceiver(std::shared_ptr<ThreadQueue> queue) : queue_(std::move(queue)) {
        queue_->receiver = this;
    }
    ~QueueReceiver() override {
        std::lock_guard lock(queue_->mutex);
        queue_->receiver = nullptr;
        queue_->work.clear();
    }

    // Runs posted work one piece at a time, so that work which itself drains (a scope ending inside it)
    // sees everything still queued, until `done` holds or nothing is left.
    std::size_t drain(const std::function<bool()>& done = {}) {
        std::size_t ran = 0;
        while (!done || !done()) {
            std::function<void()> work;
            {
                std::lock_guard lock(queue_->mutex);
                // Work posted from here on asks for a drain of its own: a nested event loop inside a
                // piece of work must still see it.
                queue_->drainRequested = false;
                if (queue_->work.empty()) {
                    break;
                }
                work = std::move(queue_->work.front());
                queue_->work.pop_front();
            }
            work();
            ++ran;
        }
        return ran;
    }

    Q_INVOKABLE void drainPosted() { drain(); }

private:
    std::shared_ptr<ThreadQueue> queue_;
};

namespace {

// One queue per thread, made on first use and ended when the thread exits.
struct ThreadQueueOwner {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    std::unique_ptr<QueueReceiver> receiver = std::make_unique<QueueReceiver>(queue);
};

ThreadQueueOwner& currentOwner() {
    thread_local ThreadQueueOwner owner;
    return owner;
}

}  // namespace
}  // namespace detail

ThreadHandle ThreadHandle::current() {
    return ThreadHandle(detail::currentOwner().queue);
}

void ThreadHandle::post(std::function<void()> work) const {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver == nullptr) {
        return;
    }
    queue_->work.push_back(std::move(work));
    if (!queue_->drainRequested) {
        queue_->drainRequested = true;
        // Under the lock, so that the receiver cannot be destroyed in between.
        QMetaObject::invokeMethod(queue_->receiver, "drainPosted", Qt::QueuedConnection);
    }
}

std::size_t ThreadHandle::runPending() {
    return detail::currentOwner().receiver->drain();
}

bool ThreadHandle::runPendingUntil(const std::function<bool()>& done) {
    detail::currentOwner().receiver->drain(done);
    return done();
}

bool ThreadHandle::isCurrent() const {
    return queue_ == detail::currentOwner().queue;
}

}  // namespace pelm

#include "ThreadHandle.moc"
