/*
 * Holds the table of models and derives from each entry its file name, download address and
 * display texts. The table is built on first use and then shared unchanged: lookups by id or tier
 * search it and hand out copies. An entry's id is the root of its file name, which in turn ends
 * its download address, while the repository field picks the base that address starts from. The
 * free functions turn single enum values into text, and the member functions combine them.
 */
#include "whisper/WhisperModel.h"

#include <algorithm>
#include <iterator>

namespace pelm {
namespace {

using Tier = WhisperModelTier;
using Language = WhisperModelLanguage;
using Quant = WhisperModelQuant;
using Repository = WhisperModelRepository;

// Decimal units, not powers of two, matching the round byte counts in the table.
constexpr std::int64_t kMegabyte = 1'000'000;
constexpr std::int64_t kGigabyte = 1'000'000'000;

// The initialiser is positional and follows the field order of WhisperModel, where the display
// name comes after the quantisation; the parameters here put it second. Reordering the fields
// means changing this list too.
WhisperModel entry(const char* id, const char* name, Tier tier, Language language, Quant quant,
                   std::int64_t approxBytes, Repository repository = Repository::standard) {
    return {QString::fromLatin1(id),   tier,        language,  quant,
            QString::fromLatin1(name), approxBytes, repository};
}

// The order of entries is what catalog() and models() return. An id also becomes part of the file
// name on disk and in the download address, so changing one makes the store look for a different
// file.
std::vector<WhisperModel> makeCatalog() {
    constexpr auto en = Language::english;
    constexpr auto multi = Language::multilingual;
    return {
        entry("tiny", "Tiny", Tier::tiny, multi, Quant::full, 75'000'000),
        entry("tiny.en", "Tiny", Tier::tiny, en, Quant::full, 75'000'000),
        entry("tiny-q5_1", "Tiny", Tier::tiny, multi, Quant::q5_1, 31'000'000),
        entry("tiny.en-q5_1", "Tiny", Tier::tiny, en, Quant::q5_1, 31'000'000),
        entry("tiny-q8_0", "Tiny", Tier::tiny, multi, Quant::q8_0, 42'000'000),
        entry("base", "Base", Tier::base, multi, Quant::full, 142'000'000),
        entry("base.en", "Base", Tier::base, en, Quant::full, 142'000'000),
        entry("base-q5_1", "Base", Tier::base, multi, Quant::q5_1, 57'000'000),
        entry("base.en-q5_1", "Base", Tier::base, en, Quant::q5_1, 57'000'000),
        entry("base-q8_0", "Base", Tier::base, multi, Quant::q8_0, 78'000'000),
        entry("small", "Small", Tier::small, multi, Quant::full, 466'000'000),
        entry("small.en", "Small", Tier::small, en, Quant::full, 466'000'000),
        entry("small.en-tdrz", "Small (tinydiarize)", Tier::small, en, Quant::full, 465'000'000,
              Repository::tinydiarize),
        entry("small-q5_1", "Small", Tier::small, multi, Quant::q5_1, 181'000'000),
        entry("small.en-q5_1", "Small", Tier::small, en, Quant::q5_1, 181'000'000),
        entry("small-q8_0", "Small", Tier::small, multi, Quant::q8_0, 252'000'000),
        entry("medium", "Medium", Tier::medium, multi, Quant::full, 1'500'000'000),
        entry("medium.en", "Medium", Tier::medium, en, Quant::full, 1'500'000'000),
        entry("medium-q5_0", "Medium", Tier::medium, multi, Quant::q5_0, 514'000'000),
        entry("medium.en-q5_0", "Medium", Tier::medium, en, Quant::q5_0, 514'000'000),
        entry("medium-q8_0", "Medium", Tier::medium, multi, Quant::q8_0, 785'000'000),
        entry("large-v1", "Large v1", Tier::large, multi, Quant::full, 2'900'000'000),
        entry("large-v2", "Large v2", Tier::large, multi, Quant::full, 2'900'000'000),
        entry("large-v2-q5_0", "Large v2", Tier::large, multi, Quant::q5_0, 1'100'000'000),
        entry("large-v2-q8_0", "Large v2", Tier::large, multi, Quant::q8_0, 1'500'000'000),
        entry("large-v3", "Large v3", Tier::large, multi, Quant::full, 2'900'000'000),
        entry("large-v3-q5_0", "Large v3", Tier::large, multi, Quant::q5_0, 1'100'000'000),
        entry("large-v3-turbo", "Large v3 Turbo", Tier::large, multi, Quant::full, 1'500'000'000),
        entry("large-v3-turbo-q5_0", "Large v3 Turbo", Tier::large, multi, Quant::q5_0, 547'000'000),
        entry("large-v3-turbo-q8_0", "Large v3 Turbo", Tier::large, multi, Quant::q8_0, 834'000'000),
    };
}

}  // namespace

// Names the whole tier, whereas an entry's own displayName can be narrower: the large tier covers
// "Large v1", "Large v2", "Large v3" and "Large v3 Turbo".
QString displayName(WhisperModelTier tier) {
    switch (tier) {
        case Tier::tiny:
            return QStringLiteral("Tiny");
        case Tier::base:
            return QStringLiteral("Base");
        case Tier::small:
            return QStringLiteral("Small");
        case Tier::medium:
            return QStringLiteral("Medium");
        case Tier::large:
            return QStringLiteral("Large");
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new tier is not handled above.
    return {};
}

QString subtitle(WhisperModelTier tier) {
    switch (tier) {
        case Tier::tiny:
            return QStringLiteral("Fastest, lowest accuracy");
        case Tier::base:
            return QStringLiteral("Balanced speed and accuracy");
        case Tier::small:
            return QStringLiteral("More accurate, slower");
        case Tier::medium:
            return QStringLiteral("High accuracy, slow");
        case Tier::large:
            return QStringLiteral("Best accuracy, slowest");
    }
    return {};
}

QString label(WhisperModelLanguage language) {
    return language == Language::english ? QStringLiteral("English") : QStringLiteral("Multilingual");
}

// Full precision gives no value rather than an empty string, which lets variantLabel() drop the
// separator as well.
std::optional<QString> label(WhisperModelQuant quant) {
    switch (quant) {
        case Quant::full:
            return std::nullopt;
        case Quant::q5_0:
            return QStringLiteral("Q5_0");
        case Quant::q5_1:
            return QStringLiteral("Q5_1");
        case Quant::q8_0:
            return QStringLiteral("Q8_0");
    }
    return std::nullopt;
}

const std::vector<WhisperModel>& WhisperModel::catalog() {
    // A function-local static is initialised once, even with concurrent first calls, so references
    // to it stay valid until the program exits.
    static const std::vector<WhisperModel> models = makeCatalog();
    return models;
}

std::optional<WhisperModel> WhisperModel::byId(QStringView id) {
    const auto& models = catalog();
    const auto found = std::find_if(models.begin(), models.end(),
                                    [id](const WhisperModel& model) { return QStringView(model.id) == id; });
    if (found == models.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller may change or keep it without touching the shared table.
    return *found;
}

std::vector<WhisperModel> WhisperModel::models(WhisperModelTier tier) {
    std::vector<WhisperModel> inTier;
    // Both calls return a reference to the same vector, so the two iterators form a valid range.
    std::copy_if(catalog().begin(), catalog().end(), std::back_inserter(inTier),
                 [tier](const WhisperModel& model) { return model.tier == tier; });
    return inTier;
}

QString WhisperModel::filename() const {
    return QStringLiteral("ggml-") + id + QStringLiteral(".bin");
}

QUrl WhisperModel::downloadURL(const WhisperDownloadBases& bases) const {
    QString base = bases.base(repository).toString();
    // Strips every trailing slash so that exactly one separates base and file name: a base ending
    // in "main//" and the model "tiny" give "main/ggml-tiny.bin".
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    return QUrl(base + u'/' + filename());
}

std::optional<QString> WhisperModel::languageCode() const {
    if (isEnglishOnly()) {
        return QStringLiteral("en");
    }
    return std::nullopt;
}

QString WhisperModel::subtitle() const {
    // The qualification is needed: inside the class the member subtitle() hides the free function
    // of the same name.
    return pelm::subtitle(tier);
}

QString WhisperModel::sizeLabel() const {
    // Integer division drops any remainder, so 999'999'999 bytes give "999 MB" and the megabyte
    // form never reaches "1000 MB"; 2'900'000'000 bytes take the other branch and give "2.9 GB".
    if (approxBytes < kGigabyte) {
        return QString::number(approxBytes / kMegabyte) + QStringLiteral(" MB");
    }
    // QString::number ignores the user's locale: "%.1f" with a point, whatever the desktop's language.
    return QString::number(static_cast<double>(approxBytes) / kGigabyte, 'f', 1) + QStringLiteral(" GB");
}

// Tells apart entries that share a display name: "small.en-q5_1" gives "English · Q5_1" and
// "small" gives just "Multilingual", though both are called "Small".
QString WhisperModel::variantLabel() const {
    const QString languageLabel = label(language);
    if (const auto quantLabel = label(quant)) {
        return languageLabel + QStringLiteral(" · ") + *quantLabel;
    }
    return languageLabel;
}

}  // namespace pelm
