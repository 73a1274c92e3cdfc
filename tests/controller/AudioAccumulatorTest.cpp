/*
 * Checks how captured frames become float samples: frames are appended one by one, and a snapshot
 * converts them into one vector.
 */
#include <vector>

#include <QByteArray>
#include <gtest/gtest.h>

#include "app/controller/AudioAccumulator.h"

namespace pelm {
namespace {

AudioFrame frame(std::vector<unsigned char> bytes, std::uint64_t seq = 1) {
    return AudioFrame(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), seq, 0,
        25);
}

TEST(AudioAccumulator, WithoutFramesGivesNoSamples) {
    EXPECT_TRUE(AudioAccumulator().snapshot().empty());
}

TEST(AudioAccumulator, ReadsLittleEndianSamplesScaledBy2ToTheMinus15InCaptureOrder) {
    AudioAccumulator recorder;
    recorder.append(frame({0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}, 1));  // -32768, 32767, 1
    recorder.append(frame({0xFF, 0xFF, 0x00, 0x00, 0x34}, 2));        // -1, 0, and an odd byte left over

    // The bytes 00 80 read as 0x8000, which is -32768, and divided by 32768 give exactly -1.
    // Dividing by a power of two loses nothing here, so the floats can be compared for equality.
    const std::vector<float> expected{-1.0F, 32767.0F / 32768.0F, 1.0F / 32768.0F, -1.0F / 32768.0F, 0.0F};
    EXPECT_EQ(recorder.snapshot(), expected);
    EXPECT_EQ(recorder.frameCount(), 2U);
    EXPECT_EQ(recorder.snapshot(), expected);  // a snapshot leaves the frames in place
}

}  // namespace
}  // namespace pelm
