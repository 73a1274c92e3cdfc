#pragma once
// Whether a process runs terminals: a terminal emulator holds the master side of each of its
// pseudo-terminals open, the multiplexer /dev/ptmx (or the devpts instance's own ptmx). Read from /proc.

#include <cstdint>

namespace pelm {

// Whether `pid` holds a pseudo-terminal's master open; false when it does not, or when its open files
// cannot be read (another user's process, a process that ended).
bool holdsPseudoTerminalMaster(std::int32_t pid);

}  // namespace pelm
