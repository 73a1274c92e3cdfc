/*
 * Defines the gateway client's and dictation session's logging categories under one subsystem.
 */
#include "network/NetworkLogging.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcGatewayClient, PELM_SUBSYSTEM_LIBRARY, "GatewayClient")
PELM_LOGGING_CATEGORY(lcDictationSession, PELM_SUBSYSTEM_LIBRARY, "DictationSession")
