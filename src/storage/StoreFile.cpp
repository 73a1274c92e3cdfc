#include "storage/StoreFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <QSaveFile>
#include <fcntl.h>
#include <unistd.h>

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

StoreFile::ReadResult StoreFile::read() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {ReadStatus::missing, {}};
        }
        keepAside_ = true;
        return {ReadStatus::unreadable, {}};
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            keepAside_ = true;
            return {ReadStatus::unreadable, {}};
        }
        bytes.append(buffer, count);
    }
    ::close(fd);
    return {ReadStatus::ok, std::move(bytes)};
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
    QSaveFile file(display(path_));
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(category_).noquote() << "could not write" << display(path_) << ":" << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(category_).noquote() << "could not write" << display(path_) << ":" << file.errorString();
        return false;
    }
    return true;
}

}  // namespace pelm
