#pragma once
// Plain-text trace files: one line per event, "[" time "] " message "\n", appended to the file (which is
// created when missing). Used for the permission, audio, sign-in and bubble traces in /tmp.
//
// The folder is shared with every other user, so a trace is opened without following a symbolic link,
// created with mode 0600, and never written when the file is not a regular file owned by us. Writing is
// best effort: a trace that cannot be written is skipped. Each line is one write(), so lines from several
// threads or processes never interleave. Never put a token, code, key, password or keystroke in a trace.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace pelm {

enum class TraceTimeStyle {
    utc,      // "2026-12-16 09:05:03 +0000"
    iso8601,  // "2026-12-16T09:05:03Z" (the sign-in trace)
};

std::string formatTraceTime(std::chrono::system_clock::time_point time, TraceTimeStyle style);
std::string formatTraceLine(std::chrono::system_clock::time_point time, TraceTimeStyle style,
                            std::string_view message);

class TraceFile {
public:
    TraceFile(std::filesystem::path directory, std::string_view fileName,
              TraceTimeStyle style = TraceTimeStyle::utc);

    // The folder the application's traces go to.
    static std::filesystem::path defaultDirectory() { return "/tmp"; }

    // Appends one line stamped with the current time. Safe from any thread.
    void append(std::string_view message) const noexcept;
    void append(std::chrono::system_clock::time_point time, std::string_view message) const noexcept;

    // Empties the file (creating it when missing), with the same safety checks.
    void clear() const noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    TraceTimeStyle style_;
};

}  // namespace pelm
