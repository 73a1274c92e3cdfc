#pragma once
// The permission trace "pelm-perms.log": one line per permission check and per step of a dictation,
// "[2026-12-16 09:05:03 +0000] <reason> ax=<true|false> mic=<0-3>". It holds transcript text, so it goes
// through TraceFile: a private file (0600) that is never written through a link or when someone else
// owns it. Best effort: a line that cannot be written is lost and nothing is reported.

#include <filesystem>

#include <QString>

#include "core/TraceFile.h"
#include "platform/Microphone.h"

namespace pelm {

// "<reason> ax=<true|false> mic=<n>", the part of a line after its time stamp.
QString permissionTraceMessage(const QString& reason, bool accessibilityGranted,
                               MicrophoneAuthorization microphone);

class PermissionTrace {
public:
    static constexpr const char* kFileName = "pelm-perms.log";

    explicit PermissionTrace(std::filesystem::path folder = TraceFile::defaultDirectory());

    // Appends one line stamped with the current UTC time.
    void write(const QString& reason, bool accessibilityGranted, MicrophoneAuthorization microphone) const;

    const std::filesystem::path& path() const noexcept { return file_.path(); }

private:
    TraceFile file_;
};

}  // namespace pelm
