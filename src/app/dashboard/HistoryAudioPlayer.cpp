#include "app/dashboard/HistoryAudioPlayer.h"

#include <QMetaObject>

#include "platform/AudioPlayer.h"

namespace pelm {

HistoryAudioPlayer::HistoryAudioPlayer(AudioPlayer& player, QObject* parent)
    : QObject(parent), player_(player) {}

HistoryAudioPlayer::~HistoryAudioPlayer() = default;

void HistoryAudioPlayer::toggle(const QUuid& entryID, const std::filesystem::path& file) {
    if (playingEntryID_ == entryID) {
        stop();
        return;
    }
    stop();
    const std::uint64_t generation = ++generation_;
    // Runs on the player's thread while the playback, and so this object, exists; the queued call is
    // dropped when this object is gone by the time the main thread gets to it.
    auto onFinished = [this, generation] {
        QMetaObject::invokeMethod(
            this, [this, generation] { finished(generation); }, Qt::QueuedConnection);
    };
    playback_ = player_.play(file, std::move(onFinished));
    if (playback_) {
        setPlaying(entryID);
    }
}

void HistoryAudioPlayer::stopIfGone(const QList<HistoryEntry>& history) {
    if (!playingEntryID_) {
        return;
    }
    for (const auto& entry : history) {
        if (entry.id == *playingEntryID_ && entry.audioFilename) {
            return;
        }
    }
    stop();
}

void HistoryAudioPlayer::stop() {
    ++generation_;
    playback_.reset();
    setPlaying(std::nullopt);
}

void HistoryAudioPlayer::finished(std::uint64_t generation) {
    if (generation == generation_) {
        stop();
    }
}

void HistoryAudioPlayer::setPlaying(std::optional<QUuid> id) {
    if (playingEntryID_ == id) {
        return;
    }
    playingEntryID_ = id;
    emit playingEntryIDChanged();
}

}  // namespace pelm
