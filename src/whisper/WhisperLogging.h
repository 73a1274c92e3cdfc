#pragma once
// The on-device engine's logging categories: "com.pelm.mac.OfflineDictation" (the session, whisper.cpp's
// own messages) and "com.pelm.mac.WhisperModelStore" (model files and downloads).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOfflineDictation)
Q_DECLARE_LOGGING_CATEGORY(lcWhisperModelStore)
