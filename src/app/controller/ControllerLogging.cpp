/*
 * Defines the logging category once for all files that include the header.
 */
#include "app/controller/ControllerLogging.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcSessionController, PELM_SUBSYSTEM_LIBRARY, "SessionController")
