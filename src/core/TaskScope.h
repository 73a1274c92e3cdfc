#pragma once
// Fire-and-forget coroutines with an owner.
//
// A coroutine task in Pelm cannot be cancelled from outside: a dropped task keeps running. So an object
// that starts background tasks owns a TaskScope, passes its stop token to every task it launches, and
// either awaits stopAndWait() before it goes away or lets the scope's destructor end them: it requests stop
// and runs the resumptions that the stop posted, so the tasks that honour it have finished when it
// returns. A task's exception never escapes: it is logged on the scope's category and dropped. Confined
// to one thread.

#include <coroutine>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include <QCoroTask>
#include <QLoggingCategory>

#include "core/ThreadHandle.h"

namespace pelm {

class TaskScope {
public:
    // `category` must outlive the tasks (a logging category is a static object).
    explicit TaskScope(const QLoggingCategory& category);
    ~TaskScope();  // requests stop and finishes the tasks that honour it
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Takes over a started task, typically `scope.launch(work(scope.stopToken()))`.
    void launch(QCoro::Task<> task);

    std::stop_token stopToken() const noexcept { return shared_->stop.get_token(); }
    void requestStop() noexcept { shared_->stop.request_stop(); }
    std::size_t activeCount() const noexcept { return shared_->active; }

    // Requests stop and resumes once every launched task has finished.
    [[nodiscard]] QCoro::Task<> stopAndWait();

private:
    struct Shared {
        const QLoggingCategory& category;
        std::stop_source stop;
        std::size_t active = 0;
        std::vector<std::pair<std::coroutine_handle<>, ThreadHandle>> idleWaiters;
    };
    class IdleAwaiter;

    static QCoro::Task<> guard(QCoro::Task<> task, std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

// Runs a task to its end with nobody to wait for it; its exception is logged on `category` and dropped.
void launchDetached(QCoro::Task<> task, const QLoggingCategory& category);

}  // namespace pelm
