// Recognising the start of a whisper model file, the check a download passes before it is installed.
#include <array>
#include <cstdint>

#include <QtEndian>
#include <gmock/gmock.h>

#include "whisper/ModelFileHeader.h"

namespace pelm {
namespace {

// n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
// n_text_layer, n_mels, ftype
using Dimensions = std::array<std::int32_t, 11>;
constexpr Dimensions kTinyEnglish{51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};

// Writes the magic at offset 0 and value i at 4 + 4 * i, so n_audio_layer (index 4) lands at
// offset 20 and the last value ends at byte 48. kModelHeaderSize must be at least that, or the
// writes would run past the buffer.
QByteArray header(const Dimensions& dimensions, std::uint32_t magic = 0x67676d6c) {
    QByteArray bytes(kModelHeaderSize, '\0');
    qToLittleEndian(magic, bytes.data());
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        qToLittleEndian(dimensions[i], bytes.data() + 4 + 4 * i);
    }
    return bytes;
}

// Changes one value of a header that is otherwise accepted, so a rejection can only come from that
// value or its relation to the others.
Dimensions with(std::size_t index, std::int32_t value) {
    Dimensions dimensions = kTinyEnglish;
    dimensions[index] = value;
    return dimensions;
}

TEST(ModelFileHeader, AcceptsTheDimensionsOfRealModels) {
    const Dimensions models[] = {
        kTinyEnglish,
        {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1},           // base
        {51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128, 1},     // large-v3-turbo
        {51865, 1500, 1024, 16, 24, 448, 1024, 16, 24, 80, 2008},  // medium-q5_0 (quantisation version 2)
        {51864, 1500, 64, 2, 1, 448, 64, 2, 1, 80, 0},             // all f32
    };
    for (const auto& dimensions : models) {
        // On failure prints the audio width, which differs in each row and so tells which model
        // was refused.
        EXPECT_EQ(modelHeaderProblem(header(dimensions)), std::nullopt) << dimensions[2];
    }
    // Bytes after the header do not matter.
    EXPECT_EQ(modelHeaderProblem(header(kTinyEnglish) + QByteArray(1000, 'x')), std::nullopt);
}

TEST(ModelFileHeader, RejectsWhatIsNotAModel) {
    // The short case lacks just the last byte of a valid header, which pins the length limit. In
    // the width case 384 audio stands against 512 text; in the heads case 384 leaves a remainder
    // of 6 when divided by 7.
    const std::pair<const char*, QByteArray> cases[] = {
        {"an HTML page", QByteArrayLiteral("<!DOCTYPE html><html><head><title>404</title></head><body>")},
        {"too short", header(kTinyEnglish).left(kModelHeaderSize - 1)},
        {"empty", QByteArray()},
        {"another magic", header(kTinyEnglish, 0x46554747)},  // "GGUF"
        {"no layers", header(with(4, 0))},
        {"negative vocabulary", header(with(0, -51864))},
        {"a vocabulary beyond reason", header(with(0, 1 << 30))},
        {"text and audio widths differ", header(with(6, 512))},
        {"heads that do not divide the width", header(with(3, 7))},
        {"weight type 4, which the loader aborts on", header(with(10, 4))},
        {"an unknown weight type", header(with(10, 99))},
        {"a negative weight type", header(with(10, -1))},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_NE(modelHeaderProblem(bytes), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace pelm
