#include "storage/StorageLocation.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <QDir>
#include <QStandardPaths>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcStorageLocation, PELM_SUBSYSTEM_LIBRARY, "StorageLocation")

namespace pelm {
namespace fs = std::filesystem;

namespace {

constexpr auto kPrivateFolder = fs::perms::owner_all;

// Creates `path` and its missing parents; the folders it creates are private to the user.
void createPrivateFolders(const fs::path& path) {
    if (path.empty() || fs::exists(path)) {
        return;
    }
    createPrivateFolders(path.parent_path());
    std::error_code error;
    if (!fs::create_directory(path, error) && error) {
        throw fs::filesystem_error("cannot create the data folder", path, error);
    }
    fs::permissions(path, kPrivateFolder, fs::perm_options::replace, error);
}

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
    createPrivateFolders(root);
    return StorageLocation(root);
}

StorageLocation StorageLocation::privateTemporary(std::string_view appName) {
    const fs::path temp = QDir::tempPath().toStdString();
    const fs::path preferred = temp / (std::string(appName) + "-" + std::to_string(::geteuid()));
    if (::mkdir(preferred.c_str(), 0700) == 0 || (errno == EEXIST && isOwnPrivateFolder(preferred))) {
        return StorageLocation(preferred);
    }
    // Someone else holds the usual name: take a fresh folder rather than trust theirs.
    std::string pattern = (temp / (std::string(appName) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        return StorageLocation(pattern);
    }
    qCCritical(lcStorageLocation) << "no private folder could be made in" << temp.c_str()
                                  << "; nothing will be saved this run";
    return StorageLocation(preferred);
}

StorageLocation resolveStorageLocation(std::string_view appName) {
    try {
        return StorageLocation::appSupport(appName);
    } catch (const fs::filesystem_error& error) {
        const auto fallback = StorageLocation::privateTemporary(appName);
        qCWarning(lcStorageLocation).noquote() << "cannot use the data folder (" << error.what() << "); using"
                                               << QString::fromStdString(fallback.root().string());
        return fallback;
    }
}

}  // namespace pelm
