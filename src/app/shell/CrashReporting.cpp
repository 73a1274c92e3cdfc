/*
 * Logs whether crash reporting was configured for this launch, at info level if so and at debug
 * level if not, and starts nothing in either case.
 */
#include "app/shell/CrashReporting.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcIntegrations, PELM_SUBSYSTEM_LIBRARY, "Integrations")

namespace pelm {

void startCrashReportingIfConfigured(const LaunchEnvironment& environment) {
    if (environment.crashReportingConfigured) {
        qCInfo(lcIntegrations) << "crash reporting would start with the connection string in PELM_CRASH_DSN;"
                                  " this build has no crash reporter";
    } else {
        qCDebug(lcIntegrations) << "crash reporting is off: PELM_CRASH_DSN is unset";
    }
}

}  // namespace pelm
