#pragma once
// A file written in steps that takes its final place in one atomic rename, or not at all.
//
// The bytes go to a temporary file beside the destination ("<name>.part-XXXXXX", which no listing of
// models takes for a model); commit() flushes it to the disk and renames it over the destination, so a
// reader sees the old file or the whole new one, never a part. Destroying an uncommitted file removes it.
// Blocking throughout: use it on a worker, from one thread at a time. Failures throw
// std::filesystem::filesystem_error.

#include <filesystem>

#include <QByteArrayView>

namespace pelm {

class StagedFile {
public:
    explicit StagedFile(std::filesystem::path destination);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void append(QByteArrayView bytes);
    // Makes the bytes written so far the destination's content.
    void commit();

    const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }

private:
    void closeFile() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace pelm
