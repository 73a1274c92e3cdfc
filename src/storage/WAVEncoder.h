#pragma once
// The bytes of a complete RIFF/WAVE file of 16-bit PCM for a list of floating-point samples: a 44-byte
// header ("RIFF", "WAVE", one "fmt " chunk, one "data" chunk) followed by the samples, little-endian,
// with no other chunk and no padding. The history's recordings are written this way, at 16 kHz mono.
// Pure; callable from any thread.

#include <cstdint>
#include <optional>
#include <span>

#include <QByteArray>

namespace pelm {

struct WAVEncoder {
    // The format of the saved recordings.
    static constexpr std::uint32_t sampleRate = 16000;
    static constexpr std::uint16_t channels = 1;

    // The file for `samples` (nominally -1 to 1, interleaved when there is more than one channel), with
    // `sampleRate` and `channels` written as given. A sample is clamped to -1..1 before it is scaled by
    // 32767 and truncated toward zero; a sample that is not finite becomes 0. Nullopt when the result
    // cannot be described by the format's 32-bit sizes (more than 2147483629 samples, more than 32767
    // channels, or a byte rate beyond 32 bits).
    static std::optional<QByteArray> encode(std::span<const float> samples, std::uint32_t sampleRate,
                                            std::uint16_t channels);

    // One sample as the file stores it.
    static std::int16_t toPcm16(float sample);

    static constexpr std::size_t headerSize = 44;
};

}  // namespace pelm
