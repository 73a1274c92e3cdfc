#include "whisper/ModelFileHeader.h"

#include <array>
#include <cstdint>

#include <QtEndian>

namespace pelm {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml", as a little-endian number
constexpr std::int32_t kQuantisationVersionFactor = 1000;

// The dimensions in the order the file stores them.
enum Dimension {
    nVocab,
    nAudioCtx,
    nAudioState,
    nAudioHead,
    nAudioLayer,
    nTextCtx,
    nTextState,
    nTextHead,
    nTextLayer,
    nMels,
    fileType,
    dimensionCount
};

struct Bound {
    const char* name;
    std::int32_t max;
};

// Far above every published model, low enough that no number makes the loader allocate without limit.
constexpr std::array<Bound, fileType> kBounds{{
    {"n_vocab", 1 << 20},
    {"n_audio_ctx", 1 << 16},
    {"n_audio_state", 1 << 16},
    {"n_audio_head", 1024},
    {"n_audio_layer", 1024},
    {"n_text_ctx", 1 << 16},
    {"n_text_state", 1 << 16},
    {"n_text_head", 1024},
    {"n_text_layer", 1024},
    {"n_mels", 1024},
}};

// The weight types ggml can load (ggml_ftype_to_ggml_type): any other stops the process in the loader.
bool isLoadableFileType(std::int32_t type) {
    return (type >= 0 && type <= 3) || (type >= 7 && type <= 27);
}

}  // namespace

std::optional<QString> modelHeaderProblem(QByteArrayView start) {
    if (start.size() < kModelHeaderSize) {
        return QStringLiteral("the file is too short for a model (%1 bytes)").arg(start.size());
    }
    if (qFromLittleEndian<std::uint32_t>(start.data()) != kGgmlMagic) {
        return QStringLiteral("the file does not start with the ggml magic");
    }
    std::array<std::int32_t, dimensionCount> values{};
    for (int i = 0; i < dimensionCount; ++i) {
        values[i] = qFromLittleEndian<std::int32_t>(start.data() + 4 + 4 * i);
    }
    for (int i = 0; i < fileType; ++i) {
        if (values[i] <= 0 || values[i] > kBounds[i].max) {
            return QStringLiteral("implausible %1: %2").arg(QLatin1String(kBounds[i].name)).arg(values[i]);
        }
    }
    if (values[nAudioState] != values[nTextState] || values[nAudioState] % values[nAudioHead] != 0 ||
        values[nTextState] % values[nTextHead] != 0) {
        return QStringLiteral("inconsistent model dimensions");
    }
    if (values[fileType] < 0 || !isLoadableFileType(values[fileType] % kQuantisationVersionFactor)) {
        return QStringLiteral("unknown weight type %1").arg(values[fileType]);
    }
    return std::nullopt;
}

}  // namespace pelm
