#include "storage/RecordingFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelm {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An owned file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            closeIfOpen();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { closeIfOpen(); }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    void closeIfOpen() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd_;
};

FileDescriptor openFolder(int parent, const char* name) {
    return FileDescriptor(::openat(parent, name, kDirectoryFlags));
}

std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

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

// A hidden name for the file being written; one left behind by a crash ends in ".wav" with a name that
// is no entry's, so the history's next reconciliation removes it.
std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return "." + stem + "-" + suffix + extension;
}

// Lists an opened folder; the descriptor stays the caller's.
std::optional<std::vector<std::string>> listFolder(int folder) {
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
    while (const dirent* item = ::readdir(directory)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(directory);
    return names;
}

// Empties an opened folder, descending into sub-folders without following links.
void removeContents(int folder) {
    const auto names = listFolder(folder);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) {
            continue;
        }
        if (const auto inner = openFolder(folder, name.c_str())) {
            removeContents(inner.get());
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        }
    }
}

}  // namespace

std::optional<std::string> RecordingFolder::write(const std::string& name, const QByteArray& bytes) const {
    auto folder = openFolder(AT_FDCWD, path_.c_str());
    if (!folder && errno == ENOENT) {
        if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
            return lastError("cannot create the recordings folder");
        }
        folder = openFolder(AT_FDCWD, path_.c_str());
    }
    if (!folder) {
        return errno == ELOOP || errno == ENOTDIR ? std::string("the recordings folder is not a plain folder")
                                                  : lastError("cannot open the recordings folder");
    }

    std::string temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 10 && !file; ++attempt) {
        temporary = temporaryName(name);
        file = FileDescriptor(::openat(folder.get(), temporary.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) {
            break;
        }
    }
    if (!file) {
        return lastError("cannot create the recording");
    }
    // Each failure below leaves the old recording (if any) as it was.
    const auto discard = [&](std::string error) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return error;
    };
    if (!writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())) ||
        ::fdatasync(file.get()) != 0 || ::close(file.release()) != 0) {
        return discard(lastError("cannot write the recording"));
    }
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        return discard(lastError("cannot put the recording in place"));
    }
    return std::nullopt;
}

bool RecordingFolder::contains(const std::string& name) const {
    const auto folder = openFolder(AT_FDCWD, path_.c_str());
    struct stat status {};
    return folder && ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::int64_t> RecordingFolder::sizesOf(const std::vector<std::string>& names) const {
    std::vector<std::int64_t> sizes(names.size(), 0);
    const auto folder = openFolder(AT_FDCWD, path_.c_str());
    if (!folder) {
        return sizes;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat status {};
        if (::fstatat(folder.get(), names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            sizes[i] = status.st_size;
        }
    }
    return sizes;
}

std::optional<std::vector<std::string>> RecordingFolder::names() const {
    const auto folder = openFolder(AT_FDCWD, path_.c_str());
    if (!folder) {
        return std::nullopt;
    }
    return listFolder(folder.get());
}

void RecordingFolder::remove(const std::string& name) const {
    if (const auto folder = openFolder(AT_FDCWD, path_.c_str())) {
        ::unlinkat(folder.get(), name.c_str(), 0);
    }
}

void RecordingFolder::removeAll() const {
    const auto folder = openFolder(AT_FDCWD, path_.c_str());
    if (!folder) {
        return;  // missing, or a link that is not ours to follow
    }
    removeContents(folder.get());
    // rmdir never follows a link, so a folder swapped for one meanwhile stays where it points.
    ::rmdir(path_.c_str());
}

}  // namespace pelm
