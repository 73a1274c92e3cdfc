#pragma once
// The file behind one store: read whole, written whole and atomically, never lost.
//
// Only a regular file of a sane size is read (a link is followed, and the file it leads to is the one
// written). Anything else in its place (unreadable, undecodable, too large, a folder, a pipe, a device,
// a link to one of them) is moved aside under a ".corrupt" name with a time stamp before the first write
// would replace it, so that a bad read never costs the user their data and never blocks.
//
// Writes create the file private to the user (0600) through a hidden temporary beside it
// (".<name>.tmp-<16 hex digits>"); the temporaries an interrupted write left beside the store file are
// removed on its first use. Write failures are logged here and never reach the store's caller.
// Blocking: call from the store's worker, one call at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QByteArray>
#include <QLoggingCategory>

namespace pelm {

class StoreFile {
public:
    StoreFile(std::filesystem::path path, const QLoggingCategory& category);

    enum class ReadStatus { ok, missing, unreadable };
    struct ReadResult {
        ReadStatus status;
        QByteArray bytes;
    };

    // The largest file that is read; a store file is far smaller.
    static constexpr std::int64_t maxSize = 64 * 1024 * 1024;

    // Reads the whole file. A file that exists but cannot be read is remembered as one to keep aside.
    ReadResult read();

    // Remembers that the file on disk could not be used, so that the next write keeps it aside first, and
    // says so in the log.
    void keepAsideBeforeNextWrite();

    // Replaces the file with `bytes` in one step. Returns whether the new content is on disk; a failure is
    // logged. When the file to keep aside cannot be moved, nothing is written: the old file stays as it is.
    bool write(const QByteArray& bytes);

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    bool moveAside();
    void removeLeftoversOnce();

    std::filesystem::path path_;
    const QLoggingCategory& category_;
    bool keepAside_ = false;
    bool leftoversRemoved_ = false;
};

// Whether a copy of the store file at `path` was kept aside as unreadable (in this run or an earlier one)
// and is still there. Blocking.
bool hasCopyKeptAside(const std::filesystem::path& path);

}  // namespace pelm
