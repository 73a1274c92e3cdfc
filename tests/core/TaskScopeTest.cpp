#include <optional>
#include <stdexcept>

#include <gmock/gmock.h>

#include "core/AsyncStream.h"
#include "core/Clock.h"
#include "core/Logging.h"
#include "core/Sleep.h"
#include "core/TaskScope.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

PELM_LOGGING_CATEGORY(lcTaskScopeTest, PELM_SUBSYSTEM_LIBRARY, "TaskScopeTest")

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::runTask;
using testing::runUntil;

QCoro::Task<> failAfterASleep() {
    co_await sleepFor(SteadyClock::instance(), 1ms);
    throw std::runtime_error("the microphone caught fire");
}

// Sleeps until stopped, then needs one more suspension to wind down, as a real task does.
QCoro::Task<> windDownOnStop(std::stop_token stop, bool& wound) {
    co_await sleepFor(SteadyClock::instance(), 1h, stop);
    co_await sleepFor(SteadyClock::instance(), 5ms);
    wound = true;
}

TEST(TaskScope, LogsATasksExceptionOnItsCategoryAndKeepsGoing) {
    LogCapture log;
    TaskScope scope(lcTaskScopeTest());
    scope.launch(failAfterASleep());
    EXPECT_EQ(scope.activeCount(), 1u);

    runUntil([&] { return scope.activeCount() == 0; });
    EXPECT_TRUE(log.contains("com.pelm.mac.TaskScopeTest", "the microphone caught fire"));
    EXPECT_TRUE(log.contains("com.pelm.mac.TaskScopeTest", "std::runtime_error"));
}

TEST(TaskScope, DetachedTasksLogTheirExceptionToo) {
    LogCapture log;
    launchDetached(failAfterASleep(), lcTaskScopeTest());
    runUntil([&] { return log.anyContains("the microphone caught fire"); });
}

TEST(TaskScope, StopAndWaitReturnsOnlyAfterEveryTaskHasWoundDown) {
    TaskScope scope(lcTaskScopeTest());
    bool first = false;
    bool second = false;
    scope.launch(windDownOnStop(scope.stopToken(), first));
    scope.launch(windDownOnStop(scope.stopToken(), second));

    runTask(scope.stopAndWait());
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(scope.activeCount(), 0u);
}

TEST(TaskScope, StopAndWaitWithNothingRunningReturnsAtOnce) {
    TaskScope scope(lcTaskScopeTest());
    bool done = false;
    auto wait = [&]() -> QCoro::Task<> {
        co_await scope.stopAndWait();
        done = true;
    };
    auto task = wait();
    EXPECT_TRUE(done);
    EXPECT_TRUE(scope.stopToken().stop_requested());
}

TEST(TaskScope, DestroyingTheScopeStopsItsTasks) {
    bool wound = false;
    {
        TaskScope scope(lcTaskScopeTest());
        scope.launch(windDownOnStop(scope.stopToken(), wound));
    }
    runUntil([&] { return wound; });
}

// What a task typically uses: members of the scope's owner, which outlive the scope.
struct Owner {
    int reads = 0;
    bool finished = false;
    std::optional<TaskScope> scope{std::in_place, lcTaskScopeTest()};
};

// Waits for values until stopped, reading its owner after every wait, as a member coroutine would.
QCoro::Task<> readUntilStopped(Owner& owner, AsyncStream<int>& values, std::stop_token stop) {
    while (auto value = co_await values.next(stop)) {
        owner.reads += *value;
    }
    co_await sleepFor(SteadyClock::instance(), 1h, stop);
    ++owner.reads;
    owner.finished = true;
}

// The scope's end runs the resumptions that its stop posted: a task that honours the stop has finished,
// its owner still whole, when the destructor returns, with no event loop running afterwards (as at exit).
TEST(TaskScope, DestroyingTheScopeFinishesTheTasksThatHonourTheStopBeforeItReturns) {
    auto [values, producer] = AsyncStream<int>::make();
    Owner owner;
    owner.scope->launch(readUntilStopped(owner, values, owner.scope->stopToken()));
    producer.yield(2);
    ThreadHandle::runPending();
    ASSERT_EQ(owner.reads, 2);
    owner.scope.reset();
    EXPECT_TRUE(owner.finished);
    EXPECT_EQ(owner.reads, 3);
}

// A scope ended by one piece of posted work still finishes a task whose resumption was posted after that
// piece: the end sees every piece still waiting, not only those posted after it started.
TEST(TaskScope, AScopeEndedByPostedWorkFinishesTasksResumedBehindIt) {
    auto [values, producer] = AsyncStream<int>::make();
    Owner owner;
    owner.scope->launch(readUntilStopped(owner, values, owner.scope->stopToken()));
    bool finishedAtItsEnd = false;
    ThreadHandle::current().post([&] {
        owner.scope.reset();
        finishedAtItsEnd = owner.finished;
    });
    producer.yield(5);  // posts the task's resumption behind the end
    ThreadHandle::runPending();
    EXPECT_TRUE(finishedAtItsEnd);
    EXPECT_EQ(owner.reads, 6);
}

}  // namespace
}  // namespace pelm
