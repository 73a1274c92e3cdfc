#include "storage/StorageLocation.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <QDir>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Logging.h"
#include "storage/PosixFiles.h"

PELM_LOGGING_CATEGORY(lcStorageLocation, PELM_SUBSYSTEM_LIBRARY, "StorageLocation")

namespace pelm {
namespace fs = std::filesystem;

namespace {

// Whether `path` is a real folder (not a link) of ours that nobody else can enter, making it so when
// it is ours but too open.
bool isOwnPrivateFolder(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return false;
    }
    return (status.st_mode & 0077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

StorageLocation StorageLocation::appSupport(std::string_view appName) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) {
        throw fs::filesystem_error("the user has no data folder",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const fs::path root = fs::path(dataHome.toStdString()) / appName;
    std::error_code error;
    const auto status = fs::symlink_status(root, error);
    if (fs::exists(status)) {
        // Something that is not a folder would make every write fail for the whole run.
        if (!fs::is_directory(fs::status(root, error))) {
            throw fs::filesystem_error("the data folder's place is taken by a file", root,
                                       std::make_error_code(std::errc::not_a_directory));
        }
        return StorageLocation(root);
    }
    if (const auto error = createPrivateFolders(root)) {
        throw fs::filesystem_error("cannot create the data folder", root, error);
    }
    return StorageLocation(root);
}

StorageLocation StorageLocation::inMemory() {
    // A device is never a folder: every path below it fails with ENOTDIR, for root too.
    StorageLocation location("/dev/null");
    location.keepsFiles_ = false;
    return location;
}

std::optional<StorageLocation> StorageLocation::privateTemporary(std::string_view appName) {
    // Qt answers an empty path when the temporary directory does not exist: never fall back to the
    // working directory.
    const fs::path temp = QDir::tempPath().toStdString();
    if (!temp.is_absolute()) {
        return std::nullopt;
    }
    const fs::path preferred = temp / (std::string(appName) + "-" + std::to_string(::geteuid()));
    if (::mkdir(preferred.c_str(), 0700) == 0 || (errno == EEXIST && isOwnPrivateFolder(preferred))) {
        return StorageLocation(preferred);
    }
    // Someone else holds the usual name: take a fresh folder rather than trust theirs.
    std::string pattern = (temp / (std::string(appName) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        return StorageLocation(pattern);
    }
    return std::nullopt;
}

StorageLocation resolveStorageLocation(std::string_view appName) {
    try {
        return StorageLocation::appSupport(appName);
    } catch (const fs::filesystem_error& error) {
        if (const auto fallback = StorageLocation::privateTemporary(appName)) {
            qCWarning(lcStorageLocation).noquote()
                << "cannot use the data folder (" << error.what() << "); using"
                << QString::fromStdString(fallback->root().string());
            return *fallback;
        }
        qCWarning(lcStorageLocation).noquote()
            << QStringLiteral(
                   "cannot use the data folder (%1) and no private folder could be made in the "
                   "temporary directory \"%2\"; settings and history are kept in memory and "
                   "nothing is saved this run")
                   .arg(QString::fromLocal8Bit(error.what()), QDir::tempPath());
        return StorageLocation::inMemory();
    }
}

}  // namespace pelm
