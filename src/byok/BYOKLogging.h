#pragma once
// The own-key engine's log categories, "com.pelm.mac.<name>". No key is ever logged.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDeepgramSTT)
Q_DECLARE_LOGGING_CATEGORY(lcElevenLabsSTT)
Q_DECLARE_LOGGING_CATEGORY(lcCartesiaSTT)
Q_DECLARE_LOGGING_CATEGORY(lcBYOKDictation)
