/*
 * Defines the logging category that `EngineRun` hands to its task scope.
 */
#include "network/SessionHarness.h"

Q_LOGGING_CATEGORY(lcSessionHarness, "com.pelm.test.SessionHarness")
