/*
 * Guards signals by ancestry read from /proc: the child must have this process as its parent, and
 * the walk up from the target must meet that child. StoppedProgram sends both SIGSTOP and SIGCONT
 * through this check, so ancestry is read afresh before each signal. Its thread sleeps until the
 * limit passes or resume() wakes it, then continues the program.
 */
#include "support/StartedPrograms.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace pelm::testing {
namespace {

// The parent of `pid` as /proc tells; none once it is gone.
std::optional<qint64> parentOf(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    char state = 0;
    long long parent = 0;
    if (std::sscanf(line.c_str() + nameEnd + 1, " %c %lld", &state, &parent) != 2) {
        return std::nullopt;
    }
    return parent;
}

}  // namespace

bool isStartedByThisProcess(const StartedProgram& program) {
    if (program.child <= 0 || program.pid <= 0 || parentOf(program.child) != ::getpid()) {
        return false;
    }
    // With test 50, shell 100 and program 101, the walk goes 101, 100 and matches. From 50 it
    // climbs past the child and ends at pid 1, or at a process that is gone.
    for (std::optional<qint64> pid = program.pid; pid && *pid > 1; pid = parentOf(*pid)) {
        if (*pid == program.child) {
            return true;
        }
    }
    return false;
}

bool signalStartedProgram(const StartedProgram& program, int signalNumber) {
    return isStartedByThisProcess(program) && ::kill(static_cast<pid_t>(program.pid), signalNumber) == 0;
}

StoppedProgram::StoppedProgram(const StartedProgram& program, std::chrono::milliseconds limit) {
    if (!signalStartedProgram(program, SIGSTOP)) {
        ADD_FAILURE() << "process " << program.pid << " is not of the program this test started as "
                      << program.child << ": not stopped";
        return;
    }
    resumer_ = std::jthread([program, limit](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any resumeNow;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a spurious wake-up does not end the wait: only the limit
        // or a stop request does.
        resumeNow.wait_for(lock, stop, limit, [] { return false; });
        (void)signalStartedProgram(program, SIGCONT);
    });
}

void StoppedProgram::resume() {
    // Joining means the SIGCONT attempt is over on return. Not joinable after a refused stop or an
    // earlier resume(), when nothing is left to do.
    if (resumer_.joinable()) {
        resumer_.request_stop();
        resumer_.join();
    }
}

}  // namespace pelm::testing
