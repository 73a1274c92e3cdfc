/*
 * Formats trace lines and writes them to a file that is reopened for every call, so no descriptor
 * is kept between calls. append() builds the whole line first, then opens, writes and closes;
 * clear() goes through the same opening checks and cuts the file to length zero. Both are noexcept
 * and report nothing: a failure just ends the call.
 */
#include "core/TraceFile.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelm {
namespace {

// Opens the trace for writing only when it is a regular file of ours; never follows a link, never blocks
// on a FIFO. Returns -1 otherwise.
int openOwnTrace(const std::filesystem::path& path, int extraFlags) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0) {
        return -1;
    }
    // The checks read the open descriptor rather than the path, so the file checked is the one
    // written even if the name is replaced meanwhile.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // The mode given to open() counts only when the file is created; an existing 0644 file has
    // 0044 in these bits and is narrowed to 0600 here.
    if ((status.st_mode & 0077) != 0) {
        ::fchmod(fd, 0600);
    }
    return fd;
}

void writeFully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string formatTraceTime(std::chrono::system_clock::time_point time, TraceTimeStyle style) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const char* format = style == TraceTimeStyle::iso8601 ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S +0000";
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, length);
}

std::string formatTraceLine(std::chrono::system_clock::time_point time, TraceTimeStyle style,
                            std::string_view message) {
    std::string line;
    // The 32 covers the 29 characters around the message in the longer style: 25 of time, two
    // brackets, a space and the newline.
    line.reserve(message.size() + 32);
    line += '[';
    line += formatTraceTime(time, style);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

TraceFile::TraceFile(std::filesystem::path directory, std::string_view fileName, TraceTimeStyle style)
    : path_(std::move(directory) / fileName), style_(style) {}

void TraceFile::append(std::string_view message) const noexcept {
    append(std::chrono::system_clock::now(), message);
}

void TraceFile::append(std::chrono::system_clock::time_point time, std::string_view message) const noexcept {
    try {
        const std::string line = formatTraceLine(time, style_, message);
        const int fd = openOwnTrace(path_, O_APPEND);
        if (fd < 0) {
            return;
        }
        writeFully(fd, line);
        ::close(fd);
    } catch (...) {
        // A trace line is never worth failing the caller for (e.g. out of memory).
    }
}

void TraceFile::clear() const noexcept {
    // Passes no O_TRUNC, which would empty a file inside open(), before its type and owner are
    // checked.
    const int fd = openOwnTrace(path_, 0);
    if (fd >= 0) {
        if (::ftruncate(fd, 0) != 0) {
            // best effort, as every trace write
        }
        ::close(fd);
    }
}

}  // namespace pelm
