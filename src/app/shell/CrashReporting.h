#pragma once
// The crash-reporting start-up hook. No crash reporter is part of this build: the hook only says whether a
// connection string was given (PELM_CRASH_DSN), and never what it is; it never even sees the value.

#include "app/shell/LaunchEnvironment.h"

namespace pelm {

void startCrashReportingIfConfigured(const LaunchEnvironment& environment);

}  // namespace pelm
