/*
 * Builds a WAV file in memory in a single forward pass. The sizes are computed and checked first,
 * then the buffer is allocated once at its final length, and a small writer fills in the header
 * fields and the converted samples in file order. The writer does no bounds checking, so the
 * allocated size and the sequence of writes must always agree.
 */
#include "storage/WAVEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelm {
namespace {

constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBytesPerSample = kBitsPerSample / 8;
constexpr std::uint32_t kFmtChunkSize = 16;
// Bytes of the RIFF chunk that precede the samples, after its own identifier and size field.
constexpr std::uint32_t kRiffOverhead = 36;

// Appends little-endian fields to a buffer allocated at its final size.
class LittleEndianWriter {
public:
    explicit LittleEndianWriter(char* out) : out_(out) {}

    // Takes a four-letter literal, whose fifth character is the terminator and is not written;
    // hence the space in "fmt ".
    void tag(const char (&letters)[5]) {
        std::copy_n(letters, 4, out_);
        out_ += 4;
    }
    // Low byte first: 16000 is 0x3E80 and is stored as 80 3E.
    void u16(std::uint16_t value) {
        *out_++ = static_cast<char>(value & 0xFF);
        *out_++ = static_cast<char>(value >> 8);
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value & 0xFFFF));
        u16(static_cast<std::uint16_t>(value >> 16));
    }

private:
    char* out_;
};

}  // namespace

std::int16_t WAVEncoder::toPcm16(float sample) {
    // Catches NaN, which would pass through the clamp below and make the integer conversion
    // undefined. Infinities also become silence here, not full scale.
    if (!std::isfinite(sample)) {
        return 0;
    }
    if (sample >= 1.0f) {
        return 32767;
    }
    // In range -32767..32767 after the clamp, so the conversion is defined; the cast truncates.
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

std::optional<QByteArray> WAVEncoder::encode(std::span<const float> samples, std::uint32_t sampleRate,
                                             std::uint16_t channels) {
    constexpr std::uint64_t u32Max = std::numeric_limits<std::uint32_t>::max();
    // Widened to 64 bits before multiplying, so an oversized input is seen by the check below and
    // cannot wrap to a small number.
    const std::uint64_t dataSize = std::uint64_t{samples.size()} * kBytesPerSample;
    const std::uint64_t byteRate = std::uint64_t{sampleRate} * channels * kBytesPerSample;
    const std::uint32_t blockAlign = std::uint32_t{channels} * kBytesPerSample;
    if (kRiffOverhead + dataSize > u32Max || byteRate > u32Max ||
        blockAlign > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }

    // Left uninitialised because the writes below cover it entirely: 44 header bytes, then two per
    // sample.
    QByteArray bytes(static_cast<qsizetype>(headerSize + dataSize), Qt::Uninitialized);
    LittleEndianWriter out(bytes.data());
    out.tag("RIFF");
    // Counts what follows this field: one second at 16 kHz mono has 32000 data bytes, so 32036 is
    // written and the file is 32044 bytes long.
    out.u32(static_cast<std::uint32_t>(kRiffOverhead + dataSize));
    out.tag("WAVE");
    out.tag("fmt ");
    out.u32(kFmtChunkSize);
    out.u16(kPcmFormat);
    out.u16(channels);
    out.u32(sampleRate);
    out.u32(static_cast<std::uint32_t>(byteRate));
    out.u16(static_cast<std::uint16_t>(blockAlign));
    out.u16(kBitsPerSample);
    out.tag("data");
    out.u32(static_cast<std::uint32_t>(dataSize));
    for (const float sample : samples) {
        // The unsigned cast keeps the two's complement bits: -32767 becomes 0x8001.
        out.u16(static_cast<std::uint16_t>(toPcm16(sample)));
    }
    return bytes;
}

}  // namespace pelm
