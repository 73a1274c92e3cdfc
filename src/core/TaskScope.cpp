#include "core/TaskScope.h"

#include "core/Logging.h"

namespace pelm {
namespace {

QCoro::Task<> logFailure(QCoro::Task<> task, const QLoggingCategory& category) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(category).noquote()
            << "background task failed:" << describeException(std::current_exception());
    }
}

}  // namespace

class TaskScope::IdleAwaiter {
public:
    explicit IdleAwaiter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    bool await_ready() const noexcept { return shared_->active == 0; }
    void await_suspend(std::coroutine_handle<> handle) {
        shared_->idleWaiters.emplace_back(handle, ThreadHandle::current());
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Shared> shared_;
};

TaskScope::TaskScope(const QLoggingCategory& category) : shared_(std::make_shared<Shared>(category)) {}

TaskScope::~TaskScope() {
    shared_->stop.request_stop();
    // A task that honours the stop is resumed through this thread's posted work; running that work now
    // ends it while what it uses still exists, and even when no event loop will run again (at exit).
    // A task still waiting on something else (a reply, a worker) finishes later on its own.
    ThreadHandle::runPendingUntil([shared = shared_.get()] { return shared->active == 0; });
}

void TaskScope::launch(QCoro::Task<> task) {
    ++shared_->active;
    guard(std::move(task), shared_);
}

QCoro::Task<> TaskScope::guard(QCoro::Task<> task, std::shared_ptr<Shared> shared) {
    co_await logFailure(std::move(task), shared->category);
    if (--shared->active == 0) {
        for (auto& [handle, thread] : std::exchange(shared->idleWaiters, {})) {
            thread.post([handle] { handle.resume(); });
        }
    }
}

QCoro::Task<> TaskScope::stopAndWait() {
    requestStop();
    co_await IdleAwaiter(shared_);
}

void launchDetached(QCoro::Task<> task, const QLoggingCategory& category) {
    logFailure(std::move(task), category);
}

}  // namespace pelm
