#include "storage/RecordingFolder.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/PosixFiles.h"

namespace pelm {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileDescriptor openFolder(int parent, const char* name) {
    return FileDescriptor(::openat(parent, name, kDirectoryFlags));
}

std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A hidden name for the file being written; one left behind by a crash ends in ".wav" with a name that
// is no entry's, so the history's next reconciliation removes it.
std::string temporaryName(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return "." + stem + "-" + randomHexSuffix() + extension;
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
        // The data folder may have vanished with it: make every missing level again.
        if (const auto error = createPrivateFolders(path_)) {
            return "cannot create the recordings folder: " + error.message();
        }
        folder = openFolder(AT_FDCWD, path_.c_str());
    }
    if (!folder) {
        return errno == ELOOP || errno == ENOTDIR ? std::string("the recordings folder is not a plain folder")
                                                  : lastError("cannot open the recordings folder");
    }
    auto nextTemporary = [&name] {
        return temporaryName(name);
    };
    return replaceFile(folder.get(), name, nextTemporary, bytes);
}

std::vector<RecordingFolder::Presence> RecordingFolder::presenceOf(
    const std::vector<std::string>& names) const {
    // A descriptor for the path only: looking a file up needs no right to list the folder.
    const FileDescriptor folder(
        ::openat(AT_FDCWD, path_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int folderError = folder ? 0 : errno;
    std::vector<Presence> presence;
    presence.reserve(names.size());
    for (const auto& name : names) {
        if (!folder) {
            // A missing folder holds no file; any other failure tells nothing about the files.
            presence.push_back(folderError == ENOENT ? Presence::absent : Presence::unknown);
            continue;
        }
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            presence.push_back(Presence::present);
        } else {
            presence.push_back(errno == ENOENT ? Presence::absent : Presence::unknown);
        }
    }
    return presence;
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
