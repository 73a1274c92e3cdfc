// A termination signal becomes one quit request on the event loop, named by its signal; the process is
// not ended by it while the handlers are in place.
#include <csignal>

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/shell/QuitSignals.h"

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

}  // namespace
}  // namespace pelm
