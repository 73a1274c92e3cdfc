/*
 * Joins the kept frames into one float buffer in two passes, first counting the samples and then
 * converting them in the order they were appended.
 */
#include "app/controller/AudioAccumulator.h"

#include <cstdint>

namespace pelm {

std::vector<float> AudioAccumulator::snapshot() const {
    std::size_t total = 0;
    for (const AudioFrame& frame : frames_) {
        total += static_cast<std::size_t>(frame.pcm().size()) / 2;
    }
    std::vector<float> samples;
    samples.reserve(total);  // once: a long recording is not regrown step by step
    constexpr float scale = 1.0F / 32768.0F;
    for (const AudioFrame& frame : frames_) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.pcm().constData());
        const std::size_t count = static_cast<std::size_t>(frame.pcm().size()) / 2;
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned bytes keep the low one from sign-extending over the high one: 0x00, 0x80
            // make 0x8000, which reads as -32768 and scales to -1.0.
            const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            samples.push_back(static_cast<float>(static_cast<std::int16_t>(raw)) * scale);
        }
    }
    return samples;
}

}  // namespace pelm
