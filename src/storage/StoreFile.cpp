#include "storage/StoreFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/PosixFiles.h"

namespace pelm {
namespace fs = std::filesystem;

namespace {

QString display(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// "20261216T094503Z": sorts by time and needs no quoting in a shell.
std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc));
}

// The hidden names of a write's temporary files: the prefix and a random hexadecimal suffix.
std::string temporaryPrefix(const std::string& storeName) {
    return "." + storeName + ".tmp-";
}

// Whether `name` is one of the temporary names of the writes of the store file `storeName`.
bool isTemporaryName(const std::string& name, const std::string& storeName) {
    const std::string prefix = temporaryPrefix(storeName);
    return name.size() == prefix.size() + randomHexSuffixLength && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path folderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Where `path` leads when it is a link to an existing file.
std::optional<fs::path> linkTarget(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    auto target = fs::canonical(path, error);
    return error ? std::nullopt : std::optional(std::move(target));
}

// The start of the names under which an unreadable file is kept aside.
std::string keptAsidePrefix(const fs::path& path) {
    return path.filename().string() + ".corrupt-";
}

}  // namespace

bool hasCopyKeptAside(const fs::path& path) {
    const std::string prefix = keptAsidePrefix(path);
    std::error_code error;
    for (fs::directory_iterator item(path.parent_path(), error), end; !error && item != end;
         item.increment(error)) {
        if (item->path().filename().string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

StoreFile::StoreFile(fs::path path, const QLoggingCategory& category)
    : path_(std::move(path)), category_(category) {}

void StoreFile::removeLeftoversOnce() {
    if (leftoversRemoved_) {
        return;
    }
    leftoversRemoved_ = true;
    const FileDescriptor folder(::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto names = folder ? listFolder(folder.get()) : std::nullopt;
    if (!names) {
        return;
    }
    const std::string storeName = path_.filename().string();
    for (const auto& name : *names) {
        struct stat status {};
        // Only what is certainly ours: our naming, a plain file, owned by us.
        if (isTemporaryName(name, storeName) &&
            ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::unlinkat(folder.get(), name.c_str(), 0) == 0) {
            qCInfo(category_).noquote() << QStringLiteral("removed %1, left behind by an interrupted write")
                                               .arg(QString::fromStdString(name));
        }
    }
}

StoreFile::ReadResult StoreFile::read() {
    removeLeftoversOnce();
    const auto unreadable = [this] {
        keepAsideBeforeNextWrite();
        return ReadResult{ReadStatus::unreadable, {}};
    };
    const auto usable = [](const struct stat& status) {
        return S_ISREG(status.st_mode) && status.st_size <= maxSize;
    };
    // Look before opening (following a link, as a user may have put one there): opening a pipe blocks,
    // and a device may have effects or never end.
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {ReadStatus::missing, {}};
        }
        return unreadable();
    }
    if (!usable(status)) {
        return unreadable();
    }
    // It may have been swapped meanwhile: open without blocking, and look again at what was opened.
    const FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file || ::fstat(file.get(), &status) != 0 || !usable(status)) {
        return unreadable();
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(status.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable();
        }
        bytes.append(buffer, count);
        if (bytes.size() > maxSize) {
            return unreadable();  // grew while being read
        }
    }
    return {ReadStatus::ok, std::move(bytes)};
}

void StoreFile::keepAsideBeforeNextWrite() {
    keepAside_ = true;
    qCWarning(category_).noquote()
        << display(path_.filename())
        << "cannot be used; going on without its contents, it is kept aside at the next "
           "save";
}

bool StoreFile::moveAside() {
    const std::string base = keptAsidePrefix(path_) + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside =
            path_.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            qCWarning(category_).noquote()
                << display(path_.filename()) << "could not be read; kept it as" << display(aside.filename());
            return true;
        }
        if (errno == ENOENT) {
            return true;  // gone meanwhile: nothing left to protect
        }
        if (errno != EEXIST) {
            break;
        }
    }
    qCWarning(category_).noquote() << "could not keep the unreadable" << display(path_)
                                   << "aside:" << std::strerror(errno) << "; not overwriting it";
    return false;
}

bool StoreFile::write(const QByteArray& bytes) {
    if (keepAside_) {
        if (!moveAside()) {
            return false;
        }
        keepAside_ = false;
    }
    // A link in the file's place leads to the file that is replaced, as it led the read.
    const fs::path target = linkTarget(path_).value_or(path_);
    const FileDescriptor folder(::open(folderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string name = target.filename().string();
    auto nextTemporary = [&name] {
        return temporaryPrefix(name) + randomHexSuffix();
    };
    const auto failure = folder ? replaceFile(folder.get(), name, nextTemporary, bytes)
                                : std::optional<std::string>(std::strerror(errno));
    if (failure) {
        qCWarning(category_).noquote()
            << "could not write" << display(path_) << ":" << QString::fromStdString(*failure);
        return false;
    }
    return true;
}

}  // namespace pelm
