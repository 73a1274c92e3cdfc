/*
 * Drives a WorkerThread from coroutines on the test's thread and checks the order of jobs, the
 * thread they run on, and how results, exceptions and shutdown behave. runTask and runUntil keep
 * the calling side going while jobs run on the worker, so an awaiting coroutine can resume there.
 * Jobs and coroutines capture the test's locals by reference, so those locals must outlive the
 * work.
 */
#include <atomic>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <gmock/gmock.h>

#include "core/WorkerThread.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using testing::runTask;

TEST(WorkerThread, RunsJobsInOrderOffTheCallersThreadAndResumesTheCallerOnItsOwn) {
    WorkerThread worker("test-worker");
    std::vector<int> order;  // touched by the worker only, read after the last job
    std::thread::id jobThread;
    QThread* resumedOn = nullptr;
    auto body = [&]() -> QCoro::Task<int> {
        for (int i = 0; i < 3; ++i) {
            // Copies i, since the loop has moved on by the time the job runs; order is shared by
            // reference.
            worker.post([&order, i] { order.push_back(i); });
        }
        const int result = co_await worker.run([&] {
            jobThread = std::this_thread::get_id();
            order.push_back(3);
            return 42;
        });
        resumedOn = QThread::currentThread();
        co_return result;
    };

    EXPECT_EQ(runTask(body()), 42);
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3));
    EXPECT_NE(jobThread, std::this_thread::get_id());
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(WorkerThread, HandsAJobsExceptionToTheAwaitingCoroutine) {
    WorkerThread worker("test-worker");
    auto body = [&]() -> QCoro::Task<> {
        co_await worker.run([] { throw std::runtime_error("disk full"); });
    };
    try {
        runTask(body());
        FAIL() << "the job's exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
}

TEST(WorkerThread, FinishesQueuedJobsBeforeItGoesAway) {
    // Declared outside the inner scope, so it outlives the worker whose destructor has to finish
    // the queue. With 100 sleeps of at least 50 microseconds, the jobs need 5 ms or more.
    std::atomic<int> done = 0;
    {
        WorkerThread worker("test-worker");
        for (int i = 0; i < 100; ++i) {
            worker.post([&done] {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 100);
}

TEST(WorkerThread, ManyWaitersEachGetTheirOwnResult) {
    WorkerThread worker("test-worker");
    constexpr int kWaiters = 200;
    // No square is -1, so a slot that was not written fails the comparison below.
    std::vector<int> results(kWaiters, -1);
    int finished = 0;
    auto waiter = [&](int i) -> QCoro::Task<> {
        results[static_cast<std::size_t>(i)] = co_await worker.run([i] { return i * i; });
        ++finished;
    };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kWaiters; ++i) {
        tasks.push_back(waiter(i));
    }
    testing::runUntil([&] { return finished == kWaiters; });
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
    }
}

}  // namespace
}  // namespace pelm
