#pragma once
// AudioPlayer: plays a saved recording (a WAV file of 16-bit PCM) on the sound server's default output.
//
// Threads. `play()` and the destruction of a playback happen on the owner's thread; `play()` opens the
// file and starts the playback without waiting for the sound server. The `finished` callback runs on
// the player's own thread, at most once, when the file has been played to its end or the server stopped
// it; never after the playback's destructor has returned. Destroying a playback
// stops it at once.

#include <filesystem>
#include <functional>
#include <memory>

namespace pelm {

// One playback, from `AudioPlayer::play()` until destroyed.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
};

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Starts playing `file`; nullptr when the file cannot be read as 16-bit PCM WAV or the playback
    // cannot start. `finished` must be quick and must not block.
    [[nodiscard]] virtual std::unique_ptr<AudioPlayback> play(const std::filesystem::path& file,
                                                              std::function<void()> finished) = 0;
};

}  // namespace pelm
