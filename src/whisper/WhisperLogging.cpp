/*
 * Defines both logging categories once; the header only declares them.
 */
#include "whisper/WhisperLogging.h"

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcOfflineDictation, PELM_SUBSYSTEM_LIBRARY, "OfflineDictation")
PELM_LOGGING_CATEGORY(lcWhisperModelStore, PELM_SUBSYSTEM_LIBRARY, "WhisperModelStore")
