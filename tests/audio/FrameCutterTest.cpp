/*
 * Checks how FrameCutter turns buffers of varying size into numbered 800-byte frames of 25 ms, and
 * how rmsLevel and peakLevel measure s16le bytes. Both tests are tables. The first feeds a known
 * byte pattern in pieces and compares each frame with its place in the input; the second builds
 * samples byte by byte and compares both levels.
 */
#include <cstdint>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>

#include "audio/AudioConstants.h"
#include "audio/FrameCutter.h"
#include "audio/SampleLevels.h"

namespace pelm {
namespace {

// Distinct bytes that do not repeat at a frame's period, so a byte out of place shows.
std::vector<std::uint8_t> countingBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 800 % 251 is 47, so the second frame starts with 47 and the third with 94; swapped
        // frames therefore differ.
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// The buffer sizes add up to frames * 800 + residual, for example 3 * 2048 = 6144 = 7 * 800 + 544.
struct CutCase {
    const char* name;
    std::vector<std::size_t> bufferSizes;
    std::size_t frames;
    qsizetype residual;
};

TEST(FrameCutter, CutsAnyBufferSizesIntoWholeNumberedFramesInOrder) {
    const CutCase cases[] = {
        {"exactly one frame", {800}, 1, 0},
        {"2000 bytes give two frames and keep 400", {2000}, 2, 400},
        {"less than a frame waits", {799}, 0, 799},
        {"odd sizes carry their residue over", {1, 799, 801, 799}, 3, 0},
        {"a residue completed by a large buffer", {300, 2100}, 3, 0},
        {"buffers of 1024 samples", {2048, 2048, 2048}, 7, 544},
        {"one byte at a time", std::vector<std::size_t>(1601, 1), 2, 1},
        {"empty buffers change nothing", {0, 800, 0}, 1, 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t total = std::accumulate(c.bufferSizes.begin(), c.bufferSizes.end(), std::size_t{0});
        const std::vector<std::uint8_t> input = countingBytes(total);

        FrameCutter cutter;
        std::vector<AudioFrame> frames;
        std::size_t offset = 0;
        for (std::size_t size : c.bufferSizes) {
            cutter.append(std::span(input).subspan(offset, size), [&](AudioFrame f) { frames.push_back(f); });
            offset += size;
        }

        // Fatal on a mismatch, because the loop below reads the input at n * 800 and would run
        // past its end if there were too many frames.
        ASSERT_EQ(frames.size(), c.frames);
        EXPECT_EQ(cutter.residualBytes(), c.residual);
        EXPECT_EQ(cutter.lastSeq(), c.frames);
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const AudioFrame& frame = frames[n];
            // Numbers start at 1 but audio time at 0, so frame 3 begins at 50 ms.
            EXPECT_EQ(frame.seq(), n + 1);
            EXPECT_EQ(frame.audioTimeMs(), static_cast<std::int64_t>(25 * n));
            EXPECT_EQ(frame.durationMs(), 25);
            ASSERT_EQ(frame.pcm().size(), AudioConstants::bytesPerFrame);
            EXPECT_TRUE(std::equal(frame.pcm().begin(), frame.pcm().end(),
                                   reinterpret_cast<const char*>(input.data()) + n * 800))
                << "frame " << frame.seq() << " does not hold the bytes in capture order";
        }
    }
}

// `count` samples of the same value, as s16le bytes.
std::vector<std::uint8_t> samples(std::int16_t value, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Made unsigned first so that the shift yields the plain high byte: -16384 is 0xC000 and
        // is stored as 00 C0.
        const auto raw = static_cast<std::uint16_t>(value);
        bytes.push_back(static_cast<std::uint8_t>(raw & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(raw >> 8));
    }
    return bytes;
}

struct LevelCase {
    const char* name;
    std::vector<std::uint8_t> pcm;
    float rms;
    float peak;
};

TEST(SampleLevels, MeasureRmsAndPeakOfLittleEndianSamples) {
    std::vector<std::uint8_t> square = samples(16384, 200);
    const std::vector<std::uint8_t> negative = samples(-16384, 200);
    square.insert(square.end(), negative.begin(), negative.end());
    std::vector<std::uint8_t> oddByte = samples(1000, 4);
    oddByte.push_back(0x7f);

    // RMS is scaled by 32767 and peak by 32768. So 32767 peaks just below 1, while the RMS of
    // -32768 would be 32768 / 32767 and needs the clamp. The lone byte 0x12 holds no sample and
    // must give 0, not a division by zero.
    const LevelCase cases[] = {
        {"silence", samples(0, 400), 0.0f, 0.0f},
        {"full-scale negative samples are clamped to 1", samples(-32768, 400), 1.0f, 1.0f},
        {"full-scale positive samples", samples(32767, 400), 1.0f, 32767.0f / 32768.0f},
        {"a half-scale square wave", square, 16384.0f / 32767.0f, 0.5f},
        {"a trailing odd byte is no sample", oddByte, 1000.0f / 32767.0f, 1000.0f / 32768.0f},
        {"no samples at all", {0x12}, 0.0f, 0.0f},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(rmsLevel(c.pcm), c.rms);
        EXPECT_FLOAT_EQ(peakLevel(c.pcm), c.peak);
    }
}

}  // namespace
}  // namespace pelm
