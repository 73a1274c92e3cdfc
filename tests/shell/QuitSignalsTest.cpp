// A termination signal becomes one quit request on the event loop, named by its signal; the process is
// not ended by it while the handlers are in place, and while its main thread turns; a main thread that
// stands still after it no longer keeps the process.
#include <chrono>
#include <csignal>
#include <thread>

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/shell/QuitSignals.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

class QuitSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalsTest, ArrivesAsAQuitRequestOnTheEventLoop) {
    QuitSignals quitSignals;
    QSignalSpy requests(&quitSignals, &QuitSignals::quitRequested);
    ASSERT_EQ(std::raise(GetParam()), 0);
    // Nothing runs inside the handler: the request comes from the event loop.
    EXPECT_TRUE(requests.isEmpty());
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.value(0).value(0).toInt(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(QuitSignals, OnlyOneMayExist) {
    QuitSignals first;
    EXPECT_THROW(QuitSignals second, std::logic_error);
}

using namespace std::chrono_literals;

// The main thread blocked in a call that never returns once the signal came (an X server that stopped
// answering): the process ends by that signal after the limit, saying why.
TEST(QuitSignalsDeathTest, AMainThreadThatStandsStillEndsTheProcessByTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QuitSignals quitSignals(300ms);
            std::raise(SIGTERM);
            std::this_thread::sleep_for(20s);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), ExitWatchdog::kEndingMessage);
}

// A main thread that turns is never cut short, however long its shutdown takes.
TEST(QuitSignals, AMainThreadThatTurnsKeepsTheProcess) {
    QuitSignals quitSignals(1s);
    QSignalSpy requests(&quitSignals, &QuitSignals::quitRequested);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(requests.wait(5000));
    testing::runFor(3s);
}

}  // namespace
}  // namespace pelm
