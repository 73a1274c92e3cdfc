#pragma once
// The folder of the history's recordings ("audio" in the data folder), holding one file per recording.
//
// Every operation opens the folder without following a symbolic link and then works on names relative
// to it, so that a link put in the folder's place never leads a write or a removal somewhere else: a
// folder that is a link (or not a folder) is treated as unusable and left alone. Blocking system calls;
// the history calls them from its worker. `contains` may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

namespace pelm {

class RecordingFolder {
public:
    explicit RecordingFolder(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path pathOf(const std::string& name) const { return path_ / name; }

    // Writes `bytes` as the file `name` (mode 0600), replacing one of that name in a single step, and
    // creates the folder first, with any missing parent (mode 0700), when nothing is in its place.
    // Nullopt on success, otherwise what went wrong.
    std::optional<std::string> write(const std::string& name, const QByteArray& bytes) const;

    // Whether anything by that name is in the folder.
    bool contains(const std::string& name) const;

    // What is known of each of `names`, in order: absent only when the lookup of that very file says it
    // does not exist (the folder missing included); unknown when it could not be looked up (the folder
    // is a link or not a folder, no permission, no descriptor left).
    enum class Presence { present, absent, unknown };
    std::vector<Presence> presenceOf(const std::vector<std::string>& names) const;

    // The size of each regular file of `names`, in order; 0 for one that is missing or not a regular file.
    std::vector<std::int64_t> sizesOf(const std::vector<std::string>& names) const;

    // Every name in the folder, hidden ones included; nullopt when it cannot be listed completely
    // (missing, a link, no permission).
    std::optional<std::vector<std::string>> names() const;

    // Removes the file `name` (never a folder). A failure is ignored.
    void remove(const std::string& name) const;

    // Removes the folder with everything in it. A failure is ignored; what could not be removed stays.
    void removeAll() const;

private:
    std::filesystem::path path_;
};

}  // namespace pelm
