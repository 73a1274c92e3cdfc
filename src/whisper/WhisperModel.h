#pragma once
// The on-device model catalogue: every whisper.cpp model the on-device engine knows, compiled in. An
// entry names its model file, the repository it is downloaded from and the texts the screens show.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QStringView>
#include <QUrl>

#include "storage/RawValueEnum.h"
#include "whisper/WhisperDownloadBases.h"

namespace pelm {

enum class WhisperModelTier { tiny, base, small, medium, large };
enum class WhisperModelLanguage { english, multilingual };
enum class WhisperModelQuant { full, q5_0, q5_1, q8_0 };

template <>
struct RawValues<WhisperModelTier> {
    static constexpr std::array<std::pair<WhisperModelTier, std::string_view>, 5> table{{
        {WhisperModelTier::tiny, "tiny"},
        {WhisperModelTier::base, "base"},
        {WhisperModelTier::small, "small"},
        {WhisperModelTier::medium, "medium"},
        {WhisperModelTier::large, "large"},
    }};
};

template <>
struct RawValues<WhisperModelLanguage> {
    static constexpr std::array<std::pair<WhisperModelLanguage, std::string_view>, 2> table{{
        {WhisperModelLanguage::english, "english"},
        {WhisperModelLanguage::multilingual, "multilingual"},
    }};
};

template <>
struct RawValues<WhisperModelQuant> {
    static constexpr std::array<std::pair<WhisperModelQuant, std::string_view>, 4> table{{
        {WhisperModelQuant::full, "full"},
        {WhisperModelQuant::q5_0, "q5_0"},
        {WhisperModelQuant::q5_1, "q5_1"},
        {WhisperModelQuant::q8_0, "q8_0"},
    }};
};

// "Tiny", "Base", ...
QString displayName(WhisperModelTier tier);
// "Fastest, lowest accuracy", ...
QString subtitle(WhisperModelTier tier);
// "English" or "Multilingual".
QString label(WhisperModelLanguage language);
// "Q5_0", "Q5_1", "Q8_0"; nothing for full precision.
std::optional<QString> label(WhisperModelQuant quant);

struct WhisperModel {
    QString id;  // the name in the model repositories, and the key the engine settings store
    WhisperModelTier tier;
    WhisperModelLanguage language;
    WhisperModelQuant quant;
    QString displayName;
    std::int64_t approxBytes;  // for display only: downloads are never compared with it
    WhisperModelRepository repository;

    static constexpr std::string_view defaultId = "base";

    // Every model, in the order the catalogue lists them.
    static const std::vector<WhisperModel>& catalog();
    // The entry whose id equals `id` exactly (letter case included).
    static std::optional<WhisperModel> byId(QStringView id);
    // The entries of one tier, in catalogue order.
    static std::vector<WhisperModel> models(WhisperModelTier tier);

    // "ggml-<id>.bin": the file's name in the models folder, among the shipped models and on the server.
    QString filename() const;
    // The repository's base, "/" and the file name.
    QUrl downloadURL(const WhisperDownloadBases& bases = {}) const;
    // "en" for an English-only model; nothing (the language is detected) for a multilingual one.
    std::optional<QString> languageCode() const;
    bool isEnglishOnly() const { return language == WhisperModelLanguage::english; }
    QString subtitle() const;
    // "142 MB" below 10^9 bytes (whole megabytes, rounded down), "1.5 GB" from there on.
    QString sizeLabel() const;
    // The language's label, and for a quantised model " · " and the quantisation's label.
    QString variantLabel() const;

    friend bool operator==(const WhisperModel&, const WhisperModel&) = default;
};

}  // namespace pelm
