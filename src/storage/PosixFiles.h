#pragma once
// The file-system calls the stores share: owned descriptors, private folders and whole-file replacement.
// Blocking; used from the stores' workers.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QByteArray>

namespace pelm {

// An owned file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { closeIfOpen(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    void closeIfOpen() noexcept;
    int fd_;
};

// Creates the folder `path` with any missing parent, each folder it makes private to the user (0700).
// An existing folder is left as it is. Returns the error of the first level that could not be made.
std::error_code createPrivateFolders(const std::filesystem::path& path);

// Every name in the opened `folder` (the descriptor stays the caller's), hidden ones included; nullopt
// when it cannot be listed completely.
std::optional<std::vector<std::string>> listFolder(int folder);

// Sixteen random lower-case hexadecimal digits, for names of temporary files.
inline constexpr std::size_t randomHexSuffixLength = 16;
std::string randomHexSuffix();

// Replaces the file `name` in the opened `folder` with `bytes` in one step: the bytes go to a new file
// named by `temporaryName` (mode 0600, never through a link; another name is tried when one is taken),
// are flushed to disk and renamed over `name`. On failure the old file stays as it was and the temporary
// is removed. Nullopt on success, otherwise what went wrong.
std::optional<std::string> replaceFile(int folder, const std::string& name,
                                       const std::function<std::string()>& temporaryName,
                                       const QByteArray& bytes);

}  // namespace pelm
