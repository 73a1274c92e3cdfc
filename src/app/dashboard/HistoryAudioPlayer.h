#pragma once
// The History page's playback: at most one recording plays; the page shows which. Main thread only.
// The end of a playback may be reported from the player's thread; it is handled on the main thread and
// only for the playback that reported it, so a late end of an earlier recording never stops a newer one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QUuid>

#include "storage/HistoryEntry.h"

namespace pelm {

class AudioPlayback;
class AudioPlayer;

class HistoryAudioPlayer : public QObject {
    Q_OBJECT

public:
    explicit HistoryAudioPlayer(AudioPlayer& player, QObject* parent = nullptr);
    ~HistoryAudioPlayer() override;

    // The entry whose recording plays.
    const std::optional<QUuid>& playingEntryID() const { return playingEntryID_; }

    // The same entry again stops it; another entry stops the current one and plays `file` (nothing
    // plays when the file cannot be played).
    void toggle(const QUuid& entryID, const std::filesystem::path& file);
    // Stops when the playing entry is no longer in `history` or has lost its recording.
    void stopIfGone(const QList<HistoryEntry>& history);

signals:
    void playingEntryIDChanged();

private:
    void stop();
    void finished(std::uint64_t generation);
    void setPlaying(std::optional<QUuid> id);

    AudioPlayer& player_;
    std::unique_ptr<AudioPlayback> playback_;
    std::optional<QUuid> playingEntryID_;
    std::uint64_t generation_ = 0;  // which playback is current
};

}  // namespace pelm
