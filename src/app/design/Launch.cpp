/*
 * Defines the log category to which launch() reports failed screen tasks.
 */
#include "app/design/Launch.h"

PELM_LOGGING_CATEGORY(lcScreens, PELM_SUBSYSTEM_APP, "Screens")
