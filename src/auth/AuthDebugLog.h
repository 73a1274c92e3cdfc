#pragma once
// The sign-in trace "/tmp/pelm-auth-debug.log": one line per step of each sign-in and renewal, stamped
// with ISO 8601 times, emptied when a Google sign-in begins. Never give it a token, authorization code,
// password or key. The folder is injectable so that tests do not share the real file.

#include <filesystem>

#include <QString>

#include "core/TraceFile.h"

namespace pelm {

class AuthDebugLog {
public:
    static constexpr const char* kFileName = "pelm-auth-debug.log";

    explicit AuthDebugLog(std::filesystem::path folder = TraceFile::defaultDirectory())
        : file_(std::move(folder), kFileName, TraceTimeStyle::iso8601) {}

    void write(const QString& message) const { file_.append(message.toStdString()); }
    void clear() const { file_.clear(); }
    const std::filesystem::path& path() const noexcept { return file_.path(); }

private:
    TraceFile file_;
};

}  // namespace pelm
