#include <csignal>

#include <QProcess>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/ThreadStacks.h"

namespace pelm::testing {
namespace {

// A program that stands still as a hung one does (stopped by SIGSTOP) is described thread by thread: its
// state, and a backtrace down to its main function's frame.
TEST(ThreadStacks, AStoppedProgramShowsItsStateAndEveryThreadsStack) {
    QProcess program;
    program.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(program.waitForStarted());
    const auto pid = program.processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    // The stop takes effect when the program next runs: wait for it, leaving its report for its parent.
    siginfo_t stopped{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WNOWAIT), 0);

    const QString stacks = threadStacks(pid);
    EXPECT_TRUE(stacks.contains(QStringLiteral("sleep: state T"))) << stacks.toStdString();
    EXPECT_TRUE(stacks.contains(QStringLiteral("#0 "))) << stacks.toStdString();

    program.kill();
    program.waitForFinished();
}

TEST(ThreadStacks, AProcessThatIsGoneIsSaidToBe) {
    constexpr qint64 beyondEveryPid = 999'999'999;  // above the kernel's largest pid_max
    const QString stacks = threadStacks(beyondEveryPid);
    EXPECT_TRUE(stacks.contains(QStringLiteral("the process is gone"))) << stacks.toStdString();
}

}  // namespace
}  // namespace pelm::testing
