// Playing saved recordings: reading the WAV files the history writes (unit), and the PulseAudio
// backend on the desktop session's sound server (desktop).
#include <atomic>
#include <chrono>
#include <fstream>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/PulseAudioPlayer.h"
#include "storage/WAVEncoder.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

// `samples` counts the values of all channels together, so 800 with two channels are 400 frames. A
// failed encoding gives an empty string, which decodeWavPcm() refuses.
std::string wavBytes(std::size_t samples, std::uint32_t rate = 16000, std::uint16_t channels = 1) {
    const std::vector<float> silence(samples, 0.25f);
    const auto bytes = WAVEncoder::encode(silence, rate, channels);
    return bytes ? bytes->toStdString() : std::string();
}

// Writes the low byte first: 300 becomes 2C 01 00 00. The four bytes must already exist, since the
// string does not grow.
void putLE32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

TEST(WavPcmTest, ReadsTheHistorysRecordings) {
    const auto mono = decodeWavPcm(wavBytes(1600));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->sampleRate, 16000U);
    EXPECT_EQ(mono->channels, 1U);
    // The decoded samples are counted in bytes: 1600 values of 16 bits take 3200.
    EXPECT_EQ(mono->samples.size(), 3200U);
    const auto stereo = decodeWavPcm(wavBytes(800, 44100, 2));
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->channels, 2U);
    EXPECT_EQ(stereo->samples.size(), 1600U);
}

TEST(WavPcmTest, SkipsOtherChunksAndRefusesWhatItCannotPlay) {
    // A "LIST" chunk of odd size (padded) before the data.
    std::string listed = wavBytes(100);
    // Byte 36 is where the format chunk ends and the data chunk starts. The literal is split
    // because "abc" straight after \x00 would be read as more hex digits, and the length 12 keeps
    // the zero bytes: 8 of header, 3 of content, 1 of padding.
    listed.insert(36, std::string("LIST\x03\x00\x00\x00"
                                  "abc\x00",
                                  12));
    // The RIFF size leaves out the first 8 bytes and has to grow with the inserted chunk.
    putLE32(listed, 4, static_cast<std::uint32_t>(listed.size() - 8));
    const auto pcm = decodeWavPcm(listed);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->samples.size(), 200U);

    std::string eightBit = wavBytes(100);
    eightBit[34] = 8;
    std::string floating = wavBytes(100);
    floating[20] = 3;
    std::string truncated = wavBytes(100);
    // The data chunk still states 200 bytes while 190 are left.
    truncated.resize(truncated.size() - 10);
    std::string noChannels = wavBytes(100);
    noChannels[22] = 0;
    for (const std::string& bad : {eightBit, floating, truncated, noChannels, std::string("RIFF"),
                                   std::string(64, 'x'), std::string()}) {
        EXPECT_FALSE(decodeWavPcm(bad));
    }
}

// ---- On the sound server ----

class PulsePlaybackTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = std::filesystem::path(dir_.path().toStdString()) / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is played.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    QTemporaryDir dir_;
    PulseAudioPlayer player_;
};

TEST_F(PulsePlaybackTest, PlaysToTheEndAndSaysSoOnce) {
    std::atomic<int> finished = 0;
    auto playback = player_.play(write("short.wav", wavBytes(4000)), [&finished] { ++finished; });
    ASSERT_NE(playback, nullptr);
    // A quarter of a second of sound; generous for a loaded machine.
    testing::runUntil([&] { return finished.load() > 0; }, 20s);
    // A second report would have to arrive in this extra time to be counted.
    testing::runFor(300ms);
    EXPECT_EQ(finished.load(), 1);
}

TEST_F(PulsePlaybackTest, DestroyingStopsAtOnceWithoutAnEnd) {
    std::atomic<int> finished = 0;
    auto playback = player_.play(write("long.wav", wavBytes(16000 * 30)), [&finished] { ++finished; });
    ASSERT_NE(playback, nullptr);
    testing::runFor(300ms);
    const auto start = std::chrono::steady_clock::now();
    // The file holds 30 seconds of sound, so returning within 2 seconds means that destruction
    // does not wait for its end.
    playback.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(finished.load(), 0);
}

TEST_F(PulsePlaybackTest, AFileThatIsNotPlayableGivesNoPlayback) {
    EXPECT_EQ(player_.play(write("junk.wav", "not a wave file"), [] {}), nullptr);
    EXPECT_EQ(player_.play(dir_.path().toStdString() + "/missing.wav", [] {}), nullptr);
}

}  // namespace
}  // namespace pelm
