#include "storage/HistoryStore.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "core/Logging.h"
#include "storage/WAVEncoder.h"

PELM_LOGGING_CATEGORY(lcHistoryStore, PELM_SUBSYSTEM_LIBRARY, "HistoryStore")

namespace pelm {
namespace {

std::string recordingName(const HistoryEntry& entry) {
    return recordingFilename(entry.id).toStdString();
}

bool hasRecording(const HistoryEntry& entry) {
    return entry.audioFilename.has_value();
}

}  // namespace

HistoryStore::HistoryStore(const StorageLocation& location, std::string_view filename, HistoryLimits limits)
    : audio_(location.url("audio"))
    , keepsRecordings_(location.keepsFiles())
    , limits_(limits)
    , store_(location, filename, {}, {decodeHistory, encodeHistory}, lcHistoryStore(),
             [this](QList<HistoryEntry>& entries) { return reconcileAudio(entries); }) {}

QCoro::Task<QList<HistoryEntry>> HistoryStore::all() {
    co_return co_await store_.read();
}

QCoro::Task<> HistoryStore::add(HistoryEntry entry, std::vector<float> audioSamples) {
    auto addEntry = [this, entry = std::move(entry),
                     samples = std::move(audioSamples)](QList<HistoryEntry>& entries) mutable {
        entry.audioFilename.reset();
        if (!samples.empty() && keepsRecordings_) {
            saveRecording(entry, samples);
        }
        entries.prepend(std::move(entry));
        trimToCapacity(entries);
        pruneAudio(entries);
        return true;
    };
    co_await store_.edit(std::move(addEntry));
}

QCoro::Task<> HistoryStore::remove(QUuid id) {
    auto removeEntries = [this, id](QList<HistoryEntry>& entries) {
        const auto matches = [&](const HistoryEntry& entry) {
            return entry.id == id;
        };
        // Entries with one id share one recording: it goes when any of them holds it.
        const auto owner = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& entry) {
            return matches(entry) && hasRecording(entry);
        });
        if (owner != entries.end()) {
            deleteRecording(*owner);
        }
        entries.removeIf(matches);
        return true;  // written even when no entry matched
    };
    co_await store_.edit(std::move(removeEntries));
}

QCoro::Task<> HistoryStore::clear() {
    auto emptyHistory = [this] {
        audio_.removeAll();
        return QList<HistoryEntry>();
    };
    co_await store_.replaceWith(std::move(emptyHistory));
}

QCoro::Task<> HistoryStore::clearAudio() {
    auto dropRecordings = [this](QList<HistoryEntry>& entries) {
        for (auto& entry : entries) {
            if (hasRecording(entry)) {
                deleteRecording(entry);
            }
            entry.audioFilename.reset();
        }
        audio_.removeAll();
        return true;
    };
    co_await store_.edit(std::move(dropRecordings));
}

QCoro::Task<std::int64_t> HistoryStore::audioStorageBytes() {
    auto totalSize = [this](const QList<HistoryEntry>& entries) {
        std::vector<std::string> names;
        for (const auto& entry : entries) {
            if (hasRecording(entry)) {
                names.push_back(recordingName(entry));
            }
        }
        const auto sizes = audio_.sizesOf(names);
        return std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
    };
    co_return co_await store_.inspect(std::move(totalSize));
}

std::optional<std::filesystem::path> HistoryStore::audioURL(const HistoryEntry& entry) const {
    const std::string name = recordingName(entry);
    if (!hasRecording(entry) || !audio_.contains(name)) {
        return std::nullopt;
    }
    return audio_.pathOf(name);
}

bool HistoryStore::reconcileAudio(QList<HistoryEntry>& entries) const {
    // 1. Entries whose recording is known to be gone lose their mark. A recording that cannot be looked
    //    up (the folder is a link, not readable, no descriptor left) keeps it: clearing the mark would
    //    make the next launch remove the file as unreferenced.
    std::vector<std::string> recorded;
    for (const auto& entry : entries) {
        if (hasRecording(entry)) {
            recorded.push_back(recordingName(entry));
        }
    }
    const auto presence = audio_.presenceOf(recorded);
    bool changed = false;
    std::size_t next = 0;
    for (auto& entry : entries) {
        if (hasRecording(entry) && presence[next++] == RecordingFolder::Presence::absent) {
            entry.audioFilename.reset();
            changed = true;
        }
    }
    // 2. The ids whose recordings stay.
    std::set<std::string> marked;
    for (const auto& entry : entries) {
        if (hasRecording(entry)) {
            marked.insert(historyIdText(entry.id).toStdString());
        }
    }
    // 3. A folder that cannot be listed has nothing to remove.
    const auto listed = audio_.names();
    if (!listed) {
        return changed;
    }
    // A list kept aside as unreadable may still refer to the other recordings: they stay until the
    // user has dealt with it.
    if (hasCopyKeptAside(store_.path())) {
        qCInfo(lcHistoryStore) << "an unreadable history file is kept aside; keeping the recordings it may "
                                  "refer to";
        return changed;
    }
    // 4. Recordings no entry marks go; anything that is not a recording stays.
    for (const auto& name : *listed) {
        const std::filesystem::path item(name);
        if (item.extension() == ".wav" && !marked.contains(item.stem().string())) {
            audio_.remove(name);
        }
    }
    // 5. Only the cleared marks count as a change.
    return changed;
}

void HistoryStore::saveRecording(HistoryEntry& entry, const std::vector<float>& samples) const {
    const auto bytes = WAVEncoder::encode(samples, WAVEncoder::sampleRate, WAVEncoder::channels);
    const auto failure =
        bytes ? audio_.write(recordingName(entry), *bytes) : std::optional<std::string>("too long to encode");
    if (failure) {
        qCCritical(lcHistoryStore).noquote()
            << QStringLiteral("audio write failed for %1: %2")
                   .arg(historyIdText(entry.id), QString::fromStdString(*failure));
        return;
    }
    entry.audioFilename = recordingFilename(entry.id);
}

void HistoryStore::trimToCapacity(QList<HistoryEntry>& entries) const {
    const auto capacity = static_cast<qsizetype>(std::max<std::int64_t>(limits_.capacity, 0));
    if (entries.size() <= capacity) {
        return;
    }
    for (auto dropped = entries.begin() + capacity; dropped != entries.end(); ++dropped) {
        if (hasRecording(*dropped)) {
            deleteRecording(*dropped);
        }
    }
    entries.resize(capacity);
}

void HistoryStore::pruneAudio(QList<HistoryEntry>& entries) const {
    // 1. The entries with a recording, oldest first; among equal times the list's order holds, so the
    //    one added later goes first.
    std::vector<const HistoryEntry*> candidates;
    for (const auto& entry : entries) {
        if (hasRecording(entry)) {
            candidates.push_back(&entry);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const HistoryEntry* a, const HistoryEntry* b) {
        return a->createdAt < b->createdAt;
    });
    // 2. Their sizes (a missing file counts 0 bytes, and still as one recording) and total.
    std::vector<std::string> names;
    for (const auto* candidate : candidates) {
        names.push_back(recordingName(*candidate));
    }
    const auto sizes = audio_.sizesOf(names);
    std::int64_t total = std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
    // 3. Drop the oldest recordings until both limits hold.
    std::vector<QUuid> dropped;
    std::size_t next = 0;
    auto remaining = static_cast<std::int64_t>(candidates.size());
    while (remaining > 0 && (total > limits_.maxAudioBytes || remaining > limits_.maxAudioCount)) {
        deleteRecording(*candidates[next]);
        dropped.push_back(candidates[next]->id);
        total -= sizes[next];
        ++next;
        --remaining;
    }
    // 4. Their entries stay, without the mark (the first entry with the id, as the recording's owner).
    for (const auto& id : dropped) {
        const auto owner = std::find_if(entries.begin(), entries.end(),
                                        [&](const HistoryEntry& entry) { return entry.id == id; });
        if (owner != entries.end()) {
            owner->audioFilename.reset();
        }
    }
}

void HistoryStore::deleteRecording(const HistoryEntry& entry) const {
    audio_.remove(recordingName(entry));
}

}  // namespace pelm
