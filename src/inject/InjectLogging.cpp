// The logging categories of text injection and selection capture.
#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcTextInjector, PELM_SUBSYSTEM_LIBRARY, "TextInjector")
PELM_LOGGING_CATEGORY(lcSelectionCapturer, PELM_SUBSYSTEM_LIBRARY, "SelectionCapturer")
