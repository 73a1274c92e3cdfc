#pragma once
// The one audio format of every dictation: 16 kHz mono signed 16-bit PCM, cut into 25 ms frames.

#include <cstdint>

namespace pelm {

struct AudioConstants {
    AudioConstants() = delete;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t channels = 1;
    static constexpr std::int64_t bytesPerSample = 2;
    static constexpr std::int64_t frameDurationMs = 25;
    static constexpr std::int64_t samplesPerFrame = sampleRate * frameDurationMs / 1000;
    static constexpr std::int64_t bytesPerFrame = samplesPerFrame * bytesPerSample * channels;
};

static_assert(AudioConstants::samplesPerFrame == 400);
static_assert(AudioConstants::bytesPerFrame == 800);

}  // namespace pelm
