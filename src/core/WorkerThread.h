#pragma once
// WorkerThread: a thread of its own that runs jobs one at a time, in the order they were submitted.
//
//     auto read = [path] { return readWholeFile(path); };
//     QByteArray json = co_await worker.run(std::move(read));
//
// The awaiting coroutine is resumed on its own thread (posted through its ThreadHandle) with the job's
// result, or with the job's exception rethrown. Use it for blocking work that must stay ordered (a store's
// file, the whisper model), so that the GUI thread never blocks. Destroying the worker runs the jobs
// already queued, then joins the thread.

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/ThreadHandle.h"

namespace pelm {

class WorkerThread {
public:
    // `name` is the thread's name as tools show it (at most 15 characters are kept).
    explicit WorkerThread(std::string name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues `job` without waiting for it.
    void post(std::function<void()> job);

    template <typename Job>
    class JobAwaiter;

    // Awaitable: runs `job` on the worker and resumes the caller with its result.
    template <typename Job>
    [[nodiscard]] JobAwaiter<std::decay_t<Job>> run(Job&& job) {
        return JobAwaiter<std::decay_t<Job>>(*this, std::forward<Job>(job));
    }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

template <typename Job>
class WorkerThread::JobAwaiter {
    using Result = std::invoke_result_t<Job&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, std::monostate, std::optional<Result>> value;
        std::exception_ptr error;
    };

public:
    JobAwaiter(WorkerThread& worker, Job job) : worker_(worker), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        worker_.post(
            [job = std::move(job_), outcome = outcome_, handle, caller = ThreadHandle::current()]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job();
                    } else {
                        outcome->value.emplace(job());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
                caller.post([handle] { handle.resume(); });
            });
    }

    Result await_resume() {
        if (outcome_->error) {
            std::rethrow_exception(outcome_->error);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*outcome_->value);
        }
    }

private:
    WorkerThread& worker_;
    Job job_;
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
};

}  // namespace pelm
