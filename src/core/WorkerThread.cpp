/*
 * Runs queued jobs on one thread: post() adds at the back under the mutex, loop() takes from the
 * front and runs each job with the mutex released, so a job may itself post.
 */
#include "core/WorkerThread.h"

#include <algorithm>

#include <pthread.h>

namespace pelm {

// thread_ is declared last, so the mutex and queue that loop() uses exist before the thread
// starts.
WorkerThread::WorkerThread(std::string name) : thread_([this] { loop(); }) {
    name.resize(std::min<std::size_t>(name.size(), 15));
    ::pthread_setname_np(thread_.native_handle(), name.c_str());
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WorkerThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;  // stopping, and everything queued has run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace pelm
