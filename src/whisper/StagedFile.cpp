/*
 * Writes a file under a temporary name and swaps it into place once complete. The constructor
 * creates the temporary file, append() may run many times, and commit() comes last because it
 * gives up the descriptor. committed_ tells the destructor whether the temporary file is still
 * there to remove.
 */
#include "whisper/StagedFile.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace pelm {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwSystemError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

StagedFile::StagedFile(fs::path destination) : destination_(std::move(destination)) {
    std::string pattern = destination_.string() + ".part-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throwSystemError("cannot create a temporary file", pattern, errno);
    }
    temporary_ = pattern;
}

StagedFile::~StagedFile() {
    closeFile();
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void StagedFile::append(QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    // write() may take fewer bytes than asked: if it takes 6 of 10, data moves on by 6 and the
    // next pass offers the remaining 4.
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("cannot write the temporary file", temporary_, errno);
        }
        data += written;
        left -= written;
    }
}

void StagedFile::commit() {
    if (::fsync(fd_) != 0) {
        throwSystemError("cannot flush the temporary file", temporary_, errno);
    }
    // fd_ is cleared before the close, so that after a failure the destructor does not close the
    // same number again.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        throwSystemError("cannot close the temporary file", temporary_, errno);
    }
    fs::rename(temporary_, destination_);
    committed_ = true;
}

void StagedFile::closeFile() noexcept {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
}

}  // namespace pelm
