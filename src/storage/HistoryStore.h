#pragma once
// The history of finished dictations: the list in its file ("history.json" as the controller names it)
// and the optional recording of each entry as "<ID>.wav" in the folder "audio" beside it.
//
// The list is bounded by a number of entries, the recordings by a budget of bytes and of files, and the
// two are kept consistent across launches: after the list is loaded, an entry whose recording is known to
// be gone loses its mark (one that cannot be looked up keeps it), and a recording that no entry marks is
// removed. A recording's path always comes from the entry's id, never from the stored file name. No operation
// reports a failure: a recording that cannot be written is logged and the entry kept without it; a failed
// write of the list is logged and the list in memory stays the truth.
//
// Over a location that keeps no files, the list lives in memory for the run and no recording is saved.
//
// A list file that exists but cannot be used is kept aside before the first write replaces it, and while
// such a copy is there the recordings it may still refer to are not removed as unreferenced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QList>

#include "storage/HistoryEntry.h"
#include "storage/JsonStore.h"
#include "storage/RecordingFolder.h"

namespace pelm {

struct HistoryLimits {
    std::int64_t capacity;       // the most entries kept (not negative)
    std::int64_t maxAudioBytes;  // the largest total size of the recordings, inclusive
    std::int64_t maxAudioCount;  // the most recordings, inclusive
};

class HistoryStore {
public:
    // Touches no file.
    HistoryStore(const StorageLocation& location, std::string_view filename, HistoryLimits limits);

    // The entries, most recently added first.
    QCoro::Task<QList<HistoryEntry>> all();

    // Saves the recording of `audioSamples` (mono, 16 kHz; none when empty), puts the entry at the front,
    // drops the entries beyond the capacity with their recordings, removes the oldest recordings beyond
    // the budget, and writes the list. The caller's `audioFilename` is ignored.
    QCoro::Task<> add(HistoryEntry entry, std::vector<float> audioSamples = {});

    // Removes every entry with `id` and the recording, and writes the list (also when none matched).
    QCoro::Task<> remove(QUuid id);

    // Empties the history and removes the recordings folder with everything in it.
    QCoro::Task<> clear();

    // Removes every recording and keeps the entries.
    QCoro::Task<> clearAudio();

    // The total size of the recordings that entries refer to.
    QCoro::Task<std::int64_t> audioStorageBytes();

    // The entry's recording, when it has one and the file is there. Any thread; does not wait for the
    // store (so it may answer a recording that is being removed at that moment).
    std::optional<std::filesystem::path> audioURL(const HistoryEntry& entry) const;

private:
    // Worker thread only, from here on.
    bool reconcileAudio(QList<HistoryEntry>& entries) const;
    void saveRecording(HistoryEntry& entry, const std::vector<float>& samples) const;
    void trimToCapacity(QList<HistoryEntry>& entries) const;
    void pruneAudio(QList<HistoryEntry>& entries) const;
    void deleteRecording(const HistoryEntry& entry) const;

    RecordingFolder audio_;
    bool keepsRecordings_;  // false when the location keeps no files: the list lives in memory only
    HistoryLimits limits_;
    JsonStore<QList<HistoryEntry>> store_;  // last: its worker finishes the queued operations first
};

}  // namespace pelm
