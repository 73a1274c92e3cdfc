#pragma once
// What a process that stands still is doing: each thread's state as the kernel tells it, and every thread's
// stack as gdb reads it (gdb is in scripts/debian-packages), for a test to print before it kills the
// process.

#include <QString>
#include <QtGlobal>

namespace pelm::testing {

// Each thread of `pid` with its scheduler state ("S" waiting, "T" stopped by a signal, ...) and the kernel
// function it waits in, then the backtrace of every thread; a line saying why for what cannot be read.
// Takes up to a minute (gdb loads the program's symbols); the process stands still meanwhile.
QString threadStacks(qint64 pid);

}  // namespace pelm::testing
