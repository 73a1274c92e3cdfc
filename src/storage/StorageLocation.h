#pragma once
// The application data folder: the one folder under which Pelm keeps its JSON stores, the history's
// recordings and the downloaded on-device models. Resolved once at start-up and handed to every store
// as a plain value.

#include <filesystem>
#include <string_view>

namespace pelm {

class StorageLocation {
public:
    // Wraps `root` as it is; nothing is checked or created.
    explicit StorageLocation(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const noexcept { return root_; }

    // `root` with `name` appended as one path component.
    std::filesystem::path url(std::string_view name) const { return root_ / name; }

    // The folder `appName` in the user's data folder ($XDG_DATA_HOME, by default ~/.local/share), created
    // (private to the user) with any missing parent when it does not exist. Throws
    // std::filesystem::filesystem_error when there is no data folder, when the folder cannot be created,
    // or when something that is not a folder stands in its place.
    static StorageLocation appSupport(std::string_view appName);

    // A folder private to this user (mode 0700) in the temporary directory, for when the data folder
    // cannot be used: "<tmp>/<appName>-<uid>", or a fresh uniquely named one when that name is taken by
    // something we cannot trust.
    static StorageLocation privateTemporary(std::string_view appName);

    friend bool operator==(const StorageLocation&, const StorageLocation&) = default;

private:
    std::filesystem::path root_;
};

// appSupport(appName), or privateTemporary(appName) when that fails (logged).
StorageLocation resolveStorageLocation(std::string_view appName);

}  // namespace pelm
