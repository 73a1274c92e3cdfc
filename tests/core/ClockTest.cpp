/*
 * Checks that a coroutine's sleep yields true once its deadline is reached and false when a stop
 * ends it. With ManualClock the tests move time themselves: advance() rings the alarms that fall
 * due and resumes their sleepers before it returns. The SteadyClock tests really wait and need the
 * event loop. A sleeper runs to its first suspension when it is called, so its alarm is set before
 * time moves.
 */
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <gmock/gmock.h>

#include "core/Clock.h"
#include "core/Sleep.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::runTask;
using testing::runUntil;

class ManualClockSleep : public ::testing::Test {
protected:
    ManualClock clock;
    // Initialised from clock, so it must stay declared after it.
    const Clock::TimePoint start = clock.now();
};

TEST_F(ManualClockSleep, ResumesExactlyWhenTheDeadlineIsReached) {
    std::optional<bool> result;
    auto sleeper = [&]() -> QCoro::Task<> {
        result = co_await sleepFor(clock, 150ms);
    };
    auto task = sleeper();

    clock.advance(149ms);
    EXPECT_FALSE(result.has_value()) << "woke before its deadline";
    clock.advance(1ms);
    // No event loop runs between advance() and this check, so the sleeper was resumed inside the
    // call.
    EXPECT_EQ(result, true);
    EXPECT_EQ(clock.now() - start, 150ms);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(ManualClockSleep, ChainedSleepsEachSeeTheirOwnDeadline) {
    std::vector<Clock::Duration> ticks;
    auto ticker = [&]() -> QCoro::Task<> {
        auto deadline = clock.now();
        for (int i = 0; i < 10; ++i) {
            // Each deadline is built on the previous one and not on the current time, so lateness
            // would not add up.
            deadline += 20ms;
            co_await sleepUntil(clock, deadline);
            ticks.push_back(clock.now() - start);
        }
    };
    auto task = ticker();

    // One step covers all ten deadlines, yet each sleeper must read its own time (20 ms, 40 ms, up
    // to 200 ms) and not 205 ms. The clock therefore pauses at every deadline on its way.
    clock.advance(205ms);
    ASSERT_EQ(ticks.size(), 10u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i], 20ms * static_cast<int>(i + 1));
    }
    EXPECT_EQ(clock.now() - start, 205ms);
}

TEST_F(ManualClockSleep, RingsAlarmsInDeadlineOrderAndNotCancelledOnes) {
    std::vector<int> rung;
    auto late = clock.setAlarm(start + 30ms, [&] { rung.push_back(30); });
    auto early = clock.setAlarm(start + 10ms, [&] { rung.push_back(10); });
    auto cancelled = clock.setAlarm(start + 15ms, [&] { rung.push_back(15); });
    auto middle = clock.setAlarm(start + 20ms, [&] { rung.push_back(20); });
    // Has the same deadline as the alarm before it; equal deadlines ring in the order in which
    // they were set, 20 before 21.
    auto tie = clock.setAlarm(start + 20ms, [&] { rung.push_back(21); });
    // Dropping the handle cancels the alarm, so the others have to be held until the clock has
    // moved.
    cancelled.reset();

    EXPECT_TRUE(rung.empty()) << "setAlarm must not ring from inside the call";
    clock.advance(1s);
    EXPECT_THAT(rung, ElementsAre(10, 20, 21, 30));
}

TEST_F(ManualClockSleep, StopEndsTheSleepAtOnceAndItNeverResumesAgain) {
    std::stop_source stop;
    int resumptions = 0;
    std::optional<bool> result;
    auto sleeper = [&]() -> QCoro::Task<> {
        result = co_await sleepFor(clock, 1h, stop.get_token());
        ++resumptions;
    };
    auto task = sleeper();

    stop.request_stop();
    runUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, false);
    EXPECT_EQ(clock.now(), start) << "a cancelled sleep must not need time to pass";
    EXPECT_EQ(clock.pendingAlarms(), 0u);
    // Passes the original deadline of one hour, where an alarm left behind would resume the
    // sleeper a second time.
    clock.advance(2h);
    EXPECT_EQ(resumptions, 1);
}

struct ImmediateCase {
    const char* name;
    bool stopFirst;
    Clock::Duration duration;
    bool expected;
};

// The result is read straight after the call, with no loop run and no time passed, so the sleep
// may not suspend at all. A stop wins over a deadline that is already due.
TEST_F(ManualClockSleep, AnswersAtOnceWhenAlreadyStoppedOrAlreadyDue) {
    const ImmediateCase cases[] = {
        {"already stopped", true, 1s, false},
        {"stopped and due", true, 0ms, false},
        {"zero duration", false, 0ms, true},
        {"negative duration", false, -5ms, true},
    };
    for (const auto& c : cases) {
        std::stop_source stop;
        if (c.stopFirst) {
            stop.request_stop();
        }
        std::optional<bool> result;
        auto sleeper = [&]() -> QCoro::Task<> {
            result = co_await sleepFor(clock, c.duration, stop.get_token());
        };
        auto task = sleeper();
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST(SteadyClockSleep, NeverWakesBeforeItsDeadline) {
    auto& clock = SteadyClock::instance();
    const auto before = clock.now();
    const bool elapsed = runTask([](Clock& clock) -> QCoro::Task<bool> {
        co_return co_await sleepFor(clock, 30ms);
    }(clock));
    EXPECT_TRUE(elapsed);
    // There is no upper limit, since a busy machine may wake the sleeper late.
    EXPECT_GE(clock.now() - before, 30ms);
}

TEST(SteadyClockSleep, AStopFromAnotherThreadEndsALongSleepOnTheSleepersThread) {
    auto& clock = SteadyClock::instance();
    std::stop_source stop;
    QThread* resumedOn = nullptr;
    auto sleeper = [&]() -> QCoro::Task<bool> {
        const bool elapsed = co_await sleepFor(clock, 1h, stop.get_token());
        resumedOn = QThread::currentThread();
        co_return elapsed;
    };
    auto task = sleeper();
    std::thread canceller([&stop] { stop.request_stop(); });
    canceller.join();

    // The limit of 10 s is far below the hour of sleep, so only the stop can end the task in time.
    EXPECT_FALSE(runTask(std::move(task), 10s));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

}  // namespace
}  // namespace pelm
