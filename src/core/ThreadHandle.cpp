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

    std::size_t drain() {
        std::size_t ran = 0;
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(queue_->mutex);
                queue_->drainRequested = false;
                batch.swap(queue_->work);
            }
            if (batch.empty()) {
                return ran;
            }
            for (auto& work : batch) {
                work();
                ++ran;
            }
        }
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

bool ThreadHandle::isCurrent() const {
    return queue_ == detail::currentOwner().queue;
}

}  // namespace pelm

#include "ThreadHandle.moc"
