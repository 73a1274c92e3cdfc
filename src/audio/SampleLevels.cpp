/*
 * Computes peak and RMS levels by decoding the bytes into samples with a shared visitor, without
 * copying the buffer.
 */
#include "audio/SampleLevels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pelm {
namespace {

template <typename Visit>
void forEachSample(std::span<const std::uint8_t> pcm, Visit&& visit) {
    for (std::size_t offset = 0; offset + 2 <= pcm.size(); offset += 2) {
        // The low byte comes first: 0x00 followed by 0x80 gives 0x8000, which is -32768.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[offset]) |
                                                      static_cast<std::uint16_t>(pcm[offset + 1] << 8));
        visit(sample);
    }
}

}  // namespace

float peakLevel(std::span<const std::uint8_t> pcm) {
    int peak = 0;
    forEachSample(pcm,
                  [&](std::int16_t sample) { peak = std::max(peak, std::abs(static_cast<int>(sample))); });
    return static_cast<float>(peak) / 32768.0f;
}

float rmsLevel(std::span<const std::uint8_t> pcm) {
    const std::size_t samples = pcm.size() / 2;
    if (samples == 0) {
        return 0.0f;
    }
    double sumOfSquares = 0.0;
    forEachSample(pcm, [&](std::int16_t sample) {
        const double scaled = static_cast<double>(sample) / 32767.0;
        sumOfSquares += scaled * scaled;
    });
    const auto level = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(samples)));
    // The divisor 32767 puts a sample of -32768 slightly above 1, so the result can exceed the
    // range.
    return std::clamp(level, 0.0f, 1.0f);
}

}  // namespace pelm
