/*
 * Wraps POSIX calls for owning descriptors, creating private folders, listing a folder and
 * replacing a file as a whole. Listing and replacing work relative to an open folder descriptor
 * that stays the caller's. Failures come back as values built from errno, so errno has to be read
 * before another call can change it.
 */
#include "storage/PosixFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelm {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check, self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        closeIfOpen();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Leaves fd_ unchanged, so a caller that goes on using the object must overwrite it, as the
// assignment does.
void FileDescriptor::closeIfOpen() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Tries the deepest folder first and recurses only when a parent is missing: for a/b/c with only a
// present, b is made and then c is tried again.
std::error_code createPrivateFolders(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return {};
    }
    if (errno == EEXIST) {
        return {};  // whatever stands there is the caller's to check when it opens it
    }
    const auto parent = path.parent_path();
    if (errno != ENOENT || parent.empty() || parent == path) {
        return {errno, std::generic_category()};
    }
    if (const auto error = createPrivateFolders(parent)) {
        return error;
    }
    // Another process may have created the folder in the meantime, which counts as success.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::optional<std::vector<std::string>> listFolder(int folder) {
    // closedir also closes the descriptor it works on, so the caller's own is duplicated first.
    const int copy = ::dup(folder);
    if (copy < 0) {
        return std::nullopt;
    }
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (item == nullptr) {
            break;
        }
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool complete = errno == 0;
    ::closedir(directory);
    return complete ? std::optional(std::move(names)) : std::nullopt;
}

std::string randomHexSuffix() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[randomHexSuffixLength + 1];
    // Zero-padded to 16 digits: 255 becomes 00000000000000ff.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return suffix;
}

namespace {

std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A write may take fewer bytes than asked: if 4 of 10 are taken, the loop continues with the other
// 6.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<std::string> replaceFile(int folder, const std::string& name,
                                       const std::function<std::string()>& temporaryName,
                                       const QByteArray& bytes) {
    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 10 && !file; ++attempt) {
        temporary = temporaryName();
        // O_EXCL refuses an existing name, so no other file is overwritten; only that collision
        // leads to another attempt.
        file = FileDescriptor(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) {
            break;
        }
    }
    if (!file) {
        return lastError("cannot create a temporary file");
    }
    // Each failure below leaves the old file (if any) as it was.
    const auto discard = [&](std::string error) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    };
    // The data is flushed before the rename, so that a crash does not leave the final name on
    // incomplete content.
    if (!writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())) ||
        ::fdatasync(file.get()) != 0 || ::close(file.release()) != 0) {
        return discard(lastError("cannot write"));
    }
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        return discard(lastError("cannot put the new file in place"));
    }
    return std::nullopt;
}

}  // namespace pelm
