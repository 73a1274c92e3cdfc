#pragma once
// Logging conventions. Every category is named "<subsystem>.<category>": library modules and the
// controller log under "com.pelm.mac" (e.g. "com.pelm.mac.AudioCapture"), the application shell under
// "com.pelm.app" (e.g. "com.pelm.app.FirebaseAuth"). Define a module's categories in one .cpp:
//
//     PELM_LOGGING_CATEGORY(lcAudioCapture, PELM_SUBSYSTEM_LIBRARY, "AudioCapture")
//
// and declare them where they are used with Q_DECLARE_LOGGING_CATEGORY(lcAudioCapture).
// Never log a token, code, key, password or keystroke.

#include <exception>

#include <QLoggingCategory>
#include <QString>

#define PELM_SUBSYSTEM_LIBRARY "com.pelm.mac"
#define PELM_SUBSYSTEM_APP "com.pelm.app"
#define PELM_LOGGING_CATEGORY(identifier, subsystem, category) \
    Q_LOGGING_CATEGORY(identifier, subsystem "." category, QtInfoMsg)

namespace pelm {

// A one-line description of a caught exception, for logging at the boundary that handles it.
QString describeException(const std::exception_ptr& error);

}  // namespace pelm
