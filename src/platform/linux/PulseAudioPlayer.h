#pragma once
// Saved recordings played on PulseAudio (or PipeWire's Pulse server): each playback runs its own libpulse
// threaded main loop, connects without ever starting a sound server, and plays the whole file, held in
// memory, on the server's default sink.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AudioPlayer.h"

namespace pelm {

class PulseAudioPlayer final : public AudioPlayer {
public:
    [[nodiscard]] std::unique_ptr<AudioPlayback> play(const std::filesystem::path& file,
                                                      std::function<void()> finished) override;
};

// The PCM of a WAV file: 16-bit little-endian samples, their rate and channel count.
struct WavPcm {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::string samples;  // the "data" chunk's bytes
};

// The PCM of a 16-bit PCM WAV file's bytes; nullopt for anything else (another format, a damaged or
// truncated file).
std::optional<WavPcm> decodeWavPcm(std::string_view bytes);

}  // namespace pelm
