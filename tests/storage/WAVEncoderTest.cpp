/*
 * Checks the encoder's bytes from three sides: against a header put together by hand, against a
 * table of single samples, and by letting sox read a written file. The layout is 44 header bytes
 * and then two little-endian bytes per sample, so sample n, counted from zero, starts at byte 44 +
 * 2n. Most tests go through encoded(), which reports a refusal as a test failure; the refusals
 * themselves are tested on the encoder directly. Only the last test needs outside programs.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "storage/StorageFixture.h"
#include "storage/WAVEncoder.h"

namespace pelm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// QByteArray holds plain chars, which may be signed; as unsigned bytes, 0xFF compares as 255 and
// not as -1.
Bytes bytesOf(const QByteArray& array) {
    return Bytes(array.begin(), array.end());
}

Bytes encoded(const std::vector<float>& samples, std::uint32_t rate = 16000, std::uint16_t channels = 1) {
    const auto bytes = WAVEncoder::encode(samples, rate, channels);
    // Has to be EXPECT: gtest's ASSERT macros return without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(bytes.has_value());
    return bytes ? bytesOf(*bytes) : Bytes{};
}

// The 44-byte header for `sampleCount` samples, written out by hand.
Bytes header(std::uint32_t sampleCount, std::uint32_t rate, std::uint16_t channels) {
    // Lowest byte first, each cast keeping the low eight bits: 16000 is 0x3E80 and becomes 80 3E
    // 00 00.
    const auto u32 = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    const auto u16 = [](std::uint16_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8)};
    };
    // Counts single values over all channels, not frames: four stereo samples are two frames and 8
    // data bytes.
    const std::uint32_t data = sampleCount * 2;
    Bytes out;
    // The RIFF size leaves out its own first eight bytes, hence 36 + data in a file of 44 + data.
    // For 44100 Hz stereo the byte rate is 44100 * 2 * 2 = 176400.
    for (const Bytes& part :
         {Bytes{'R', 'I', 'F', 'F'}, u32(36 + data), Bytes{'W', 'A', 'V', 'E'}, Bytes{'f', 'm', 't', ' '},
          u32(16), u16(1), u16(channels), u32(rate), u32(rate * channels * 2),
          u16(std::uint16_t(channels * 2)), u16(16), Bytes{'d', 'a', 't', 'a'}, u32(data)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(WAVEncoder, AnEmptyListIsExactlyTheHeader) {
    EXPECT_EQ(encoded({}), header(0, 16000, 1));
    EXPECT_EQ(encoded({}).size(), 44u);
}

TEST(WAVEncoder, TheHeaderCarriesTheRateAndChannelsAsGiven) {
    // Neither value is a default of encoded(), so an encoder that wrote a fixed format would fail
    // here.
    const Bytes bytes = encoded({0.0f, 0.0f, 0.0f, 0.0f}, 44100, 2);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 44), header(4, 44100, 2));
    // For the recordings: 16000 Hz, byte rate 32000, block align 2, 16 bits.
    const Bytes recording = encoded({0.5f});
    EXPECT_EQ(Bytes(recording.begin() + 24, recording.begin() + 36),
              (Bytes{0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0}));
}

struct SampleCase {
    const char* what;
    float sample;
    std::int16_t stored;
};

// gtest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise a failing case is printed as raw bytes.
void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.what;
}

class WAVEncoderSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(WAVEncoderSamples, EachSampleIsClampedScaledAndTruncated) {
    const auto& [what, sample, stored] = GetParam();
    const Bytes bytes = encoded({sample});
    // Must stop the test here, since the checks below index bytes 44 and 45.
    ASSERT_EQ(bytes.size(), 46u);
    // The unsigned form keeps the bit pattern: -32767 becomes 0x8001, stored as 01 80.
    const auto value = static_cast<std::uint16_t>(stored);
    EXPECT_EQ(bytes[44], value & 0xFF) << what;
    EXPECT_EQ(bytes[45], value >> 8) << what;
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The scale is 32767 and the cut goes towards zero: 0.25 gives 8191.75 and so 8191, -0.5 gives
// -16383.5 and so -16383, where rounding down would give -16384. The infinities must become 0, not
// full scale, so they have to be caught before the clamp.
INSTANTIATE_TEST_SUITE_P(
    Table, WAVEncoderSamples,
    ::testing::Values(SampleCase{"full scale", 1.0f, 32767},             // FF 7F
                      SampleCase{"negative full scale", -1.0f, -32767},  // 01 80, never -32768
                      SampleCase{"above the range", 1.5f, 32767},
                      SampleCase{"below the range", -2.0f, -32767},
                      SampleCase{"not a number", std::nanf(""), 0}, SampleCase{"plus infinity", kInfinity, 0},
                      SampleCase{"minus infinity", -kInfinity, 0}, SampleCase{"a quarter", 0.25f, 8191},
                      SampleCase{"a half", 0.5f, 16383}, SampleCase{"minus a half", -0.5f, -16383},
                      SampleCase{"below one step", 1.0f / 40000.0f, 0}, SampleCase{"silence", 0.0f, 0}));

TEST(WAVEncoder, SamplesFollowTheHeaderInOrder) {
    const Bytes bytes = encoded({1.0f, -1.0f, 0.25f});
    Bytes expected = header(3, 16000, 1);
    expected.insert(expected.end(), {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x1F});
    EXPECT_EQ(bytes, expected);
}

TEST(WAVEncoder, FormatsTheSizeFieldsCannotDescribeAreRefused) {
    // Block align is channels * 2: 32768 channels need 65536, one more than 16 bits hold, while
    // 32767 need 65534 and pass. A rate of 4,000,000,000 doubles to a byte rate beyond
    // 4,294,967,295.
    const std::vector<float> one{0.0f};
    EXPECT_FALSE(WAVEncoder::encode(one, 16000, 32768).has_value()) << "block align beyond 16 bits";
    EXPECT_FALSE(WAVEncoder::encode(one, 4'000'000'000u, 1).has_value()) << "byte rate beyond 32 bits";
    EXPECT_TRUE(WAVEncoder::encode(one, 16000, 32767).has_value());
}

// Another program must read the file as what it claims to be.
class WAVEncoderFile : public testing::StorageFixture {};

TEST_F(WAVEncoderFile, AnIndependentReaderSeesSixteenKilohertzMonoPcmWithTheSamples) {
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    const QString soxi = QStandardPaths::findExecutable(QStringLiteral("soxi"));
    ASSERT_FALSE(sox.isEmpty() || soxi.isEmpty())
        << "sox is part of the test set-up (scripts/debian-packages)";

    // A tenth of a second of a 440 Hz tone. Its peak of 0.8 stays clear of the clamp, so the
    // expected values are the plain scaled samples.
    std::vector<float> samples;
    for (int i = 0; i < 1600; ++i) {
        samples.push_back(0.8f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f));
    }
    const auto path = file("tone.wav");
    write(path, WAVEncoder::encode(samples, WAVEncoder::sampleRate, WAVEncoder::channels)->toStdString());

    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    };
    const QString wav = QString::fromStdString(path.string());
    EXPECT_EQ(run(soxi, {QStringLiteral("-r"), wav}).trimmed(), "16000");
    EXPECT_EQ(run(soxi, {QStringLiteral("-c"), wav}).trimmed(), "1");
    EXPECT_EQ(run(soxi, {QStringLiteral("-b"), wav}).trimmed(), "16");
    EXPECT_EQ(run(soxi, {QStringLiteral("-e"), wav}).trimmed(), "Signed Integer PCM");
    EXPECT_EQ(run(soxi, {QStringLiteral("-s"), wav}).trimmed(), "1600");

    // The samples as sox decodes them, back to raw 16-bit little-endian values.
    const QByteArray raw = run(sox, {wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                     QStringLiteral("signed-integer"), QStringLiteral("-b"),
                                     QStringLiteral("16"), QStringLiteral("-L"), QStringLiteral("-")});
    // 1600 samples of two bytes; the loop below indexes up to the last one.
    ASSERT_EQ(raw.size(), 3200);
    for (int i = 0; i < 1600; ++i) {
        // Without the unsigned cast a low byte of 0x80 or more could be sign-extended and
        // overwrite the high byte.
        const auto low = static_cast<std::uint8_t>(raw[2 * i]);
        const auto high = static_cast<std::uint8_t>(raw[2 * i + 1]);
        ASSERT_EQ(static_cast<std::int16_t>(low | (high << 8)),
                  static_cast<std::int16_t>(samples[i] * 32767.0f))
            << i;
    }
}

}  // namespace
}  // namespace pelm
