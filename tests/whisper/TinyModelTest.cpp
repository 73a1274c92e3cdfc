// whisper.cpp end to end on the random-weight model the fixtures generate: it loads with the dimensions
// it was written with, and turns real speech into segments (whose text is noise).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <whisper.h>

namespace {

// The file a CTest fixture made, named by an environment variable pelm_add_test sets.
std::string fixtureFile(const char* variable) {
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, so the pointer is checked before use. An empty value counts as unset, so the
    // failure names the variable instead of surfacing later as a file that cannot be opened.
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error(std::string(variable) + " is not set: run this test through ctest");
    }
    return path;
}

struct PcmAudio {
    std::uint16_t format = 0;  // 1: integer PCM
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::vector<float> samples;  // in [-1, 1)
};

// Builds the value byte by byte, so it needs neither an aligned offset nor a little-endian host.
// The bytes 80 3E give 0x80 | 0x3E << 8 = 0x3E80, which is 16000. Each byte passes through
// unsigned char first, because a negative char would not widen to the plain value 0 to 255.
template <typename T>
T littleEndian(const std::vector<char>& bytes, std::size_t offset) {
    // This check covers every field readWav takes from a chunk, so readWav itself does not test
    // whether a chunk's body really fits in the file.
    if (offset + sizeof(T) > bytes.size()) {
        throw std::runtime_error("truncated WAV file");
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    }
    // For a signed T the narrowing keeps the bit pattern: the bytes FF FF become 0xFFFF and then
    // -1 as an int16_t.
    return static_cast<T>(value);
}

// Reads a RIFF WAV file's format and its 16-bit samples, skipping chunks it does not need.
PcmAudio readWav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The size test stands first so that neither memcmp reads past a short file. The four bytes
    // between the two tags, the RIFF length, are not looked at.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error(path + " is not a WAV file");
    }
    PcmAudio audio;
    // A chunk is a 4-byte tag, a 4-byte length and a body. Fewer than 8 bytes left cannot hold
    // another header, so the loop ends there without an error.
    for (std::size_t chunk = 12; chunk + 8 <= bytes.size();) {
        const auto size = littleEndian<std::uint32_t>(bytes, chunk + 4);
        const std::size_t body = chunk + 8;
        if (std::memcmp(bytes.data() + chunk, "fmt ", 4) == 0) {
            audio.format = littleEndian<std::uint16_t>(bytes, body);
            audio.channels = littleEndian<std::uint16_t>(bytes, body + 2);
            audio.sampleRate = littleEndian<std::uint32_t>(bytes, body + 4);
            audio.bitsPerSample = littleEndian<std::uint16_t>(bytes, body + 14);
        } else if (std::memcmp(bytes.data() + chunk, "data", 4) == 0 && audio.bitsPerSample == 16) {
            // Samples are taken only when a "fmt " chunk announcing 16 bits came before the data;
            // otherwise the list stays empty. An odd last byte is dropped, and a length that runs
            // past the end of the file throws from littleEndian.
            for (std::size_t offset = body; offset + 2 <= body + size; offset += 2) {
                // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
                audio.samples.push_back(littleEndian<std::int16_t>(bytes, offset) / 32768.0f);
            }
        }
        chunk = body + size + (size % 2);  // chunks are padded to even sizes
    }
    return audio;
}

class TinyWhisperModel : public ::testing::Test {
protected:
    void SetUp() override {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        context_.reset(whisper_init_from_file_with_params(fixtureFile("PELM_WHISPER_MODEL").c_str(), params));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // context() without checking it for null.
        ASSERT_NE(context_, nullptr) << "whisper.cpp rejected the generated model (its log says why)";
    }

    whisper_context* context() const { return context_.get(); }

private:
    std::unique_ptr<whisper_context, decltype(&whisper_free)> context_{nullptr, &whisper_free};
};

TEST_F(TinyWhisperModel, LoadsWithTheDimensionsItWasWrittenWith) {
    EXPECT_EQ(whisper_model_n_vocab(context()), 51864);
    // whisper.cpp decides this from the vocabulary size, so this answer and the 51864 above have
    // to agree.
    EXPECT_FALSE(whisper_is_multilingual(context()));
    EXPECT_EQ(whisper_model_n_audio_ctx(context()), 1500);
    EXPECT_EQ(whisper_model_n_text_ctx(context()), 448);
    EXPECT_EQ(whisper_model_n_mels(context()), 80);
    EXPECT_EQ(whisper_model_ftype(context()), 1);
    EXPECT_EQ(whisper_model_n_audio_state(context()), 64);
    EXPECT_EQ(whisper_model_n_audio_head(context()), 2);
    EXPECT_EQ(whisper_model_n_audio_layer(context()), 1);
    EXPECT_EQ(whisper_model_n_text_state(context()), 64);
    EXPECT_EQ(whisper_model_n_text_head(context()), 2);
    EXPECT_EQ(whisper_model_n_text_layer(context()), 1);
}

TEST_F(TinyWhisperModel, TurnsSpeechIntoSegments) {
    const PcmAudio speech = readWav(fixtureFile("PELM_SPEECH_WAV"));
    // These checks are fatal because whisper_full takes bare floats and cannot tell a wrong rate
    // or channel count from real speech.
    ASSERT_EQ(speech.format, 1);
    ASSERT_EQ(speech.channels, 1);
    ASSERT_EQ(speech.sampleRate, static_cast<std::uint32_t>(WHISPER_SAMPLE_RATE));
    ASSERT_EQ(speech.bitsPerSample, 16);
    // Two seconds at 16000 samples a second make 32000 samples. This also catches a data chunk
    // that readWav passed over.
    ASSERT_EQ(speech.samples.size(), 2u * WHISPER_SAMPLE_RATE);

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.language = "en";
    params.no_context = true;
    // No retries at higher temperatures: a random model would fail every quality check and try them all.
    params.temperature_inc = 0.0f;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;

    ASSERT_EQ(whisper_full(context(), params, speech.samples.data(), static_cast<int>(speech.samples.size())),
              0);
    const int segments = whisper_full_n_segments(context());
    // Without at least one segment the loop below would check nothing and still pass.
    ASSERT_GE(segments, 1);
    for (int i = 0; i < segments; ++i) {
        EXPECT_NE(whisper_full_get_segment_text(context(), i), nullptr) << "segment " << i;
    }
}

}  // namespace
