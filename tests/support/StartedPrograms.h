#pragma once
// Signals the desktop tests send to "the application", as a hung or busy one stands still. kill() takes a pid
// of 0 or below for a whole process group (the test's shares one with ctest, the other tests and the
// desktop's services), and a pid read from a window may be another test's application on a shared desktop,
// or Pelm itself: a signal goes only to a program the test started, the process that shows its window being
// that child or one of the child's descendants.

#include <chrono>
#include <thread>

#include <QtGlobal>

namespace pelm::testing {

// A program the test started: its child process, and the process that shows its window (the child itself,
// or one it started, as a launcher starts the program).
struct StartedProgram {
    qint64 child = 0;
    qint64 pid = 0;
};

// Whether `program.child` is this process's child and `program.pid` that child or one of its descendants.
bool isStartedByThisProcess(const StartedProgram& program);

// Sends `signalNumber` to `program.pid` when the program is one this process started; false, sending
// nothing, otherwise.
[[nodiscard]] bool signalStartedProgram(const StartedProgram& program, int signalNumber);

// A program stopped (SIGSTOP) until resume(), `limit` after the stop or the end of this object, whichever
// comes first; a test failure when it is not one this process started. A thread of its own resumes it: the
// test's thread may itself be waiting on the X server, which answers nobody else while a client stopped
// inside a server grab holds it, and the event loop's timers would then never resume the program.
class StoppedProgram {
public:
    StoppedProgram(const StartedProgram& program, std::chrono::milliseconds limit);
    ~StoppedProgram() { resume(); }
    StoppedProgram(const StoppedProgram&) = delete;
    StoppedProgram& operator=(const StoppedProgram&) = delete;

    void resume();

private:
    std::jthread resumer_;
};

}  // namespace pelm::testing
