/*
 * Turns raw microphone bytes into meter levels: audio() gathers samples across calls until 1024
 * are pending, yields their level and starts again empty.
 */
#include "app/controller/MicMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelm {

float meterLevel(std::span<const float> samples) {
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    // A steady amplitude of 0.05 gives 0.05 × 12 = 0.6; from about 0.083 upwards the meter stays
    // at 1.
    const double level = std::sqrt(sum / static_cast<double>(samples.size())) * 12.0;
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

void MeterListener::audio(std::span<const std::uint8_t> pcm) {
    // 16-bit little-endian mono.
    for (std::size_t offset = 0; offset + 1 < pcm.size(); offset += 2) {
        std::int16_t sample = 0;
        // Copying the bytes avoids a misaligned read, since pcm promises no 16-bit alignment.
        std::memcpy(&sample, pcm.data() + offset, sizeof sample);
        pending_.push_back(static_cast<float>(sample) / 32768.0F);
        if (pending_.size() == kBufferFrames) {
            levels_.yield(meterLevel(pending_));
            pending_.clear();
        }
    }
}

void MeterListener::failed(const MicrophoneError& error) {
    // Both codes are negative, so they cannot be mistaken for a level.
    levels_.yield(error.kind == MicrophoneError::Kind::sourceUnusable ? kNoUsableSource : kRecordingFailed);
    levels_.finish();
}

}  // namespace pelm
