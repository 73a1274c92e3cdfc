/*
 * Formats a permission check as text and appends it to the trace file, which is opened with UTC
 * time stamps.
 */
#include "app/controller/PermissionTrace.h"

namespace pelm {

QString permissionTraceMessage(const QString& reason, bool accessibilityGranted,
                               MicrophoneAuthorization microphone) {
    // The microphone state is written as its enumerator's number: reason "check", access granted
    // and state 3 give "check ax=true mic=3".
    return reason + QLatin1String(" ax=") + QLatin1String(accessibilityGranted ? "true" : "false") +
           QLatin1String(" mic=") + QString::number(static_cast<int>(microphone));
}

PermissionTrace::PermissionTrace(std::filesystem::path folder)
    : file_(std::move(folder), kFileName, TraceTimeStyle::utc) {}

void PermissionTrace::write(const QString& reason, bool accessibilityGranted,
                            MicrophoneAuthorization microphone) const {
    file_.append(permissionTraceMessage(reason, accessibilityGranted, microphone).toStdString());
}

}  // namespace pelm
