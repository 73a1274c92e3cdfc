/*
 * Defines the log category that the header declares for the sign-in.
 */
#include "auth/AuthLogging.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcFirebaseAuth, PELM_SUBSYSTEM_APP, "FirebaseAuth")
