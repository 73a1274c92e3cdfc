#pragma once
// The application data folder: the one folder under which Pelm keeps its JSON stores, the history's
// recordings and the downloaded on-device models. Resolved once at start-up and handed to every store
// as a plain value. When no folder can be trusted, the location keeps nothing on disk: the stores then
// hold their content in memory for the run.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelm {

class StorageLocation {
public:
    // Wraps `root` as it is; nothing is checked or created.
    explicit StorageLocation(std::filesystem::path root) : root_(std::move(root)) {}

    // A location with no folder: nothing is read or written, the stores keep their content in memory.
    // Its root is a path under which nothing can ever be created, so that a user that does not ask
    // `keepsFiles()` fails to write rather than writing anywhere else.
    static StorageLocation inMemory();

    // Whether the location has a folder; false only for `inMemory()`.
    bool keepsFiles() const noexcept { return keepsFiles_; }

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
    // something we cannot trust. Nullopt when neither can be made; a path it rejected is never returned.
    static std::optional<StorageLocation> privateTemporary(std::string_view appName);

    friend bool operator==(const StorageLocation&, const StorageLocation&) = default;

private:
    std::filesystem::path root_;
    bool keepsFiles_ = true;
};

// appSupport(appName); privateTemporary(appName) when that fails; inMemory() when both fail. Each
// fallback is logged once, as a warning.
StorageLocation resolveStorageLocation(std::string_view appName);

}  // namespace pelm
