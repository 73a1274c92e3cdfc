/*
 * Checks the ancestry rule and the stopping of programs on real processes: shells that each start
 * a sleep, so that child and target have different pids. Whether a program stands still is read
 * from its state letter in /proc, independently of the code under test. The refusals use this
 * process's own parent as the target, which must stay running.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include <QProcess>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/EventLoop.h"
#include "support/StartedPrograms.h"

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

// A shell of ours that started a program of its own ("sleep"), as a launcher starts the program with the
// window; the shell names the program's pid on its first line.
class Launcher {
public:
    Launcher() {
        // "$!" is the pid of the sleep just put in the background. The closing wait keeps the
        // shell alive as its parent; without it the shell would exit and the chain from the
        // program up to the child would break.
        shell_.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; wait")});
        shell_.waitForStarted();
        runUntil([this] { return shell_.canReadLine(); }, 10s);
        program_ = QString::fromUtf8(shell_.readLine()).trimmed().toLongLong();
    }
    ~Launcher() {
        ::kill(static_cast<pid_t>(program_), SIGKILL);
        shell_.kill();
        shell_.waitForFinished();
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    qint64 shell() const { return shell_.processId(); }
    qint64 program() const { return program_; }

private:
    QProcess shell_;
    qint64 program_ = 0;
};

// The state letter of /proc/<pid>/stat ('T' while stopped).
char stateOf(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    // In "101 (sleep) T 100" the last ')' is at index 10 and the letter at 12. A process that is
    // gone gives an empty line, and so '?'.
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() ? '?' : line[nameEnd + 2];
}

TEST(StartedPrograms, OnlyTheChildAndWhatItStartedCountAsStartedByThisProcess) {
    const Launcher launcher;
    const Launcher other;
    ASSERT_GT(launcher.program(), 0);
    // Zero and negative ids are refused by their sign, before /proc is read. "A child that is not
    // ours" has child and pid equal, so the walk alone would accept it: the check of the child's
    // parent refuses it. "Another child's program" passes that check and fails in the walk, which
    // climbs through the other shell.
    const struct {
        const char* name;
        StartedProgram program;
        bool started;
    } cases[] = {
        {"the child itself", {launcher.shell(), launcher.shell()}, true},
        {"the program the child started", {launcher.shell(), launcher.program()}, true},
        {"another child's program", {launcher.shell(), other.program()}, false},
        {"this process", {launcher.shell(), ::getpid()}, false},
        {"this process's parent", {launcher.shell(), ::getppid()}, false},
        {"a child that is not ours", {::getppid(), ::getppid()}, false},
        {"pid 0: the whole process group", {launcher.shell(), 0}, false},
        {"pid -1: every process", {launcher.shell(), -1}, false},
        {"no child", {0, launcher.program()}, false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(isStartedByThisProcess(each.program), each.started) << each.name;
    }
}

TEST(StartedPrograms, AStoppedProgramRunsAgainAfterItsLimitOrAtResume) {
    const Launcher launcher;
    const StartedProgram program{launcher.shell(), launcher.program()};
    {
        // The 60 s limit is far longer than the 10 s waits, so it is resume() that is tried here;
        // below, the 100 ms limit has to do it, as nothing calls resume().
        StoppedProgram stopped(program, 60s);
        runUntil([&] { return stateOf(program.pid) == 'T'; }, 10s);
        stopped.resume();
        runUntil([&] { return stateOf(program.pid) != 'T'; }, 10s);
    }
    const StoppedProgram briefly(program, 100ms);
    runUntil([&] { return stateOf(program.pid) == 'T'; }, 10s);
    runUntil([&] { return stateOf(program.pid) != 'T'; }, 10s);
}

TEST(StartedPrograms, AProcessThisTestDidNotStartIsNeverStopped) {
    const Launcher other;
    ::testing::TestPartResultArray failures;
    {
        // Collects the failure that the constructor adds on this thread instead of failing the
        // test. The block ends the interception, so the expectations after it report as usual.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        const StoppedProgram stopped({other.shell(), ::getppid()}, 60s);
    }
    EXPECT_EQ(failures.size(), 1);
    EXPECT_NE(stateOf(::getppid()), 'T');
}

}  // namespace
}  // namespace pelm::testing
