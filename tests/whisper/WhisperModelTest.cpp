// The on-device model catalogue: every entry as the screens and the store read it, the lookups, the
// derived names and labels, and the download bases.
#include <QSet>
#include <gmock/gmock.h>

#include "whisper/WhisperModel.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using Tier = WhisperModelTier;
using Language = WhisperModelLanguage;
using Quant = WhisperModelQuant;
using Repository = WhisperModelRepository;

// The expected facts of one entry, written as literals so that they do not pass through the code
// under test. Texts are UTF-8 because the variant labels contain a middle dot. The repository
// defaults to the standard one, so only a row that differs names it.
struct CatalogRow {
    const char* id;
    const char* displayName;
    Tier tier;
    Language language;
    Quant quant;
    std::int64_t approxBytes;
    const char* sizeLabel;
    const char* variantLabel;
    Repository repository = Repository::standard;
};

constexpr auto en = Language::english;
constexpr auto multi = Language::multilingual;

// Row i is compared with catalogue entry i, so a new model needs its row at the same position.
// Inserting one before "base" also moves the index used in the lookup test, and a new tiny or
// large model changes the lists expected per tier. Display names repeat across variants, which
// leaves the id as the key.
const CatalogRow kCatalog[] = {
    {"tiny", "Tiny", Tier::tiny, multi, Quant::full, 75'000'000, "75 MB", "Multilingual"},
    {"tiny.en", "Tiny", Tier::tiny, en, Quant::full, 75'000'000, "75 MB", "English"},
    {"tiny-q5_1", "Tiny", Tier::tiny, multi, Quant::q5_1, 31'000'000, "31 MB", "Multilingual · Q5_1"},
    {"tiny.en-q5_1", "Tiny", Tier::tiny, en, Quant::q5_1, 31'000'000, "31 MB", "English · Q5_1"},
    {"tiny-q8_0", "Tiny", Tier::tiny, multi, Quant::q8_0, 42'000'000, "42 MB", "Multilingual · Q8_0"},
    {"base", "Base", Tier::base, multi, Quant::full, 142'000'000, "142 MB", "Multilingual"},
    {"base.en", "Base", Tier::base, en, Quant::full, 142'000'000, "142 MB", "English"},
    {"base-q5_1", "Base", Tier::base, multi, Quant::q5_1, 57'000'000, "57 MB", "Multilingual · Q5_1"},
    {"base.en-q5_1", "Base", Tier::base, en, Quant::q5_1, 57'000'000, "57 MB", "English · Q5_1"},
    {"base-q8_0", "Base", Tier::base, multi, Quant::q8_0, 78'000'000, "78 MB", "Multilingual · Q8_0"},
    {"small", "Small", Tier::small, multi, Quant::full, 466'000'000, "466 MB", "Multilingual"},
    {"small.en", "Small", Tier::small, en, Quant::full, 466'000'000, "466 MB", "English"},
    {"small.en-tdrz", "Small (tinydiarize)", Tier::small, en, Quant::full, 465'000'000, "465 MB", "English",
     Repository::tinydiarize},
    {"small-q5_1", "Small", Tier::small, multi, Quant::q5_1, 181'000'000, "181 MB", "Multilingual · Q5_1"},
    {"small.en-q5_1", "Small", Tier::small, en, Quant::q5_1, 181'000'000, "181 MB", "English · Q5_1"},
    {"small-q8_0", "Small", Tier::small, multi, Quant::q8_0, 252'000'000, "252 MB", "Multilingual · Q8_0"},
    {"medium", "Medium", Tier::medium, multi, Quant::full, 1'500'000'000, "1.5 GB", "Multilingual"},
    {"medium.en", "Medium", Tier::medium, en, Quant::full, 1'500'000'000, "1.5 GB", "English"},
    {"medium-q5_0", "Medium", Tier::medium, multi, Quant::q5_0, 514'000'000, "514 MB", "Multilingual · Q5_0"},
    {"medium.en-q5_0", "Medium", Tier::medium, en, Quant::q5_0, 514'000'000, "514 MB", "English · Q5_0"},
    {"medium-q8_0", "Medium", Tier::medium, multi, Quant::q8_0, 785'000'000, "785 MB", "Multilingual · Q8_0"},
    {"large-v1", "Large v1", Tier::large, multi, Quant::full, 2'900'000'000, "2.9 GB", "Multilingual"},
    {"large-v2", "Large v2", Tier::large, multi, Quant::full, 2'900'000'000, "2.9 GB", "Multilingual"},
    {"large-v2-q5_0", "Large v2", Tier::large, multi, Quant::q5_0, 1'100'000'000, "1.1 GB",
     "Multilingual · Q5_0"},
    {"large-v2-q8_0", "Large v2", Tier::large, multi, Quant::q8_0, 1'500'000'000, "1.5 GB",
     "Multilingual · Q8_0"},
    {"large-v3", "Large v3", Tier::large, multi, Quant::full, 2'900'000'000, "2.9 GB", "Multilingual"},
    {"large-v3-q5_0", "Large v3", Tier::large, multi, Quant::q5_0, 1'100'000'000, "1.1 GB",
     "Multilingual · Q5_0"},
    {"large-v3-turbo", "Large v3 Turbo", Tier::large, multi, Quant::full, 1'500'000'000, "1.5 GB",
     "Multilingual"},
    {"large-v3-turbo-q5_0", "Large v3 Turbo", Tier::large, multi, Quant::q5_0, 547'000'000, "547 MB",
     "Multilingual · Q5_0"},
    {"large-v3-turbo-q8_0", "Large v3 Turbo", Tier::large, multi, Quant::q8_0, 834'000'000, "834 MB",
     "Multilingual · Q8_0"},
};

// Keeps the order of the input, which the ElementsAre checks on tiers depend on.
QStringList ids(const std::vector<WhisperModel>& models) {
    QStringList result;
    for (const auto& model : models) {
        result.append(model.id);
    }
    return result;
}

TEST(WhisperModelCatalog, HoldsEveryModelInOrderWithItsFactsAndLabels) {
    const auto& catalog = WhisperModel::catalog();
    // Fatal, because the loop indexes kCatalog by the catalogue's size and would read past the
    // table if the catalogue were longer.
    ASSERT_EQ(catalog.size(), std::size(kCatalog));
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const CatalogRow& row = kCatalog[i];
        const WhisperModel& model = catalog[i];
        // Names the model in every failure below, since the checks themselves show only the
        // differing values.
        SCOPED_TRACE(row.id);
        EXPECT_EQ(model.id, QString::fromUtf8(row.id));
        EXPECT_EQ(model.displayName, QString::fromUtf8(row.displayName));
        EXPECT_EQ(model.tier, row.tier);
        EXPECT_EQ(model.language, row.language);
        EXPECT_EQ(model.quant, row.quant);
        EXPECT_EQ(model.approxBytes, row.approxBytes);
        EXPECT_EQ(model.repository, row.repository);
        EXPECT_EQ(model.sizeLabel(), QString::fromUtf8(row.sizeLabel));
        EXPECT_EQ(model.variantLabel(), QString::fromUtf8(row.variantLabel));
        // The name is built from the id alone: "tiny.en" gives "ggml-tiny.en.bin", the dot in the
        // id included.
        EXPECT_EQ(model.filename(), QStringLiteral("ggml-%1.bin").arg(model.id));
        EXPECT_EQ(model.isEnglishOnly(), row.language == en);
        // A multilingual model has no code at all, rather than an empty one, so callers must
        // handle nullopt.
        EXPECT_EQ(model.languageCode(),
                  row.language == en ? std::optional(QStringLiteral("en")) : std::nullopt);
        // Shows only that the model passes on its tier's subtitle; the wording is checked in the
        // tier test below.
        EXPECT_EQ(model.subtitle(), subtitle(row.tier));
    }
}

TEST(WhisperModelCatalog, HasNoTwoEntriesWithOneId) {
    const QStringList all = ids(WhisperModel::catalog());
    // A set drops repeats, so the two sizes match only when all ids differ.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
}

TEST(WhisperModelCatalog, FindsAnEntryByItsExactId) {
    // "base" is the sixth row, hence index 5. The whole entry is compared, not just its id.
    EXPECT_EQ(WhisperModel::byId(u"base"), WhisperModel::catalog()[5]);
    EXPECT_EQ(WhisperModel::byId(u"large-v3-turbo")->displayName, QStringLiteral("Large v3 Turbo"));
    // The lookup neither folds case nor trims: "Base" and "base " are both unknown, and an unknown
    // id gives nullopt instead of a fallback model.
    EXPECT_EQ(WhisperModel::byId(u"Base"), std::nullopt);
    EXPECT_EQ(WhisperModel::byId(u""), std::nullopt);
    EXPECT_EQ(WhisperModel::byId(u"base "), std::nullopt);
    // Guards against renaming or removing the default model's entry without changing defaultId.
    // fromUtf8 reads a bare pointer up to a terminating zero, so defaultId has to be backed by a
    // terminated string.
    EXPECT_TRUE(WhisperModel::byId(QString::fromUtf8(WhisperModel::defaultId.data())).has_value());
}

TEST(WhisperModelCatalog, ListsATiersModelsInCatalogueOrder) {
    // Both language variants and all quantizations of a tier come back together, without
    // regrouping.
    EXPECT_THAT(ids(WhisperModel::models(Tier::tiny)),
                ElementsAre("tiny", "tiny.en", "tiny-q5_1", "tiny.en-q5_1", "tiny-q8_0"));
    EXPECT_THAT(ids(WhisperModel::models(Tier::large)),
                ElementsAre("large-v1", "large-v2", "large-v2-q5_0", "large-v2-q8_0", "large-v3",
                            "large-v3-q5_0", "large-v3-turbo", "large-v3-turbo-q5_0", "large-v3-turbo-q8_0"));
}

TEST(WhisperModelCatalog, ComparesEntriesOverEveryField) {
    const WhisperModel base = *WhisperModel::byId(u"base");
    EXPECT_EQ(base, *WhisperModel::byId(u"base"));
    WhisperModel other = base;
    // One byte of difference with the same id must already make the entries unequal, so equality
    // cannot rest on the id alone.
    other.approxBytes += 1;
    EXPECT_NE(base, other);
    // Starts again from the original, so that the repository is the only difference in the second
    // comparison.
    other = base;
    other.repository = Repository::tinydiarize;
    EXPECT_NE(base, other);
}

TEST(WhisperModelCatalog, LabelsSizesInWholeMegabytesBelowAGigabyte) {
    WhisperModel model = *WhisperModel::byId(u"base");
    // Megabytes are cut off, not rounded: 999'999'999 gives 999 MB and 1'999'999 gives 1 MB, so
    // "1000 MB" cannot appear. From 1'000'000'000 up, gigabytes are rounded to one decimal:
    // 1.049999999 gives 1.0 and 1.050000001 gives 1.1. The exact tie is left out, because 1.05 has
    // no exact binary form and its rounding would depend on the stored value.
    const std::pair<std::int64_t, const char*> cases[] = {
        {999'999'999, "999 MB"},   {1'000'000'000, "1.0 GB"}, {1'049'999'999, "1.0 GB"},
        {1'050'000'001, "1.1 GB"}, {1'999'999, "1 MB"},       {0, "0 MB"},
    };
    for (const auto& [bytes, label] : cases) {
        // Only the byte count changes between cases, so the label has to be worked out on each
        // call, not stored with the entry.
        model.approxBytes = bytes;
        EXPECT_EQ(model.sizeLabel(), QString::fromUtf8(label)) << bytes;
    }
}

TEST(WhisperModelTiers, HaveTheirNamesSubtitlesAndRawValues) {
    // Each row holds the tier, its raw value, its display name and its subtitle, in the order
    // allCases must return them.
    const std::tuple<Tier, const char*, const char*, const char*> tiers[] = {
        {Tier::tiny, "tiny", "Tiny", "Fastest, lowest accuracy"},
        {Tier::base, "base", "Base", "Balanced speed and accuracy"},
        {Tier::small, "small", "Small", "More accurate, slower"},
        {Tier::medium, "medium", "Medium", "High accuracy, slow"},
        {Tier::large, "large", "Large", "Best accuracy, slowest"},
    };
    // Fatal for the same reason as in the catalogue test: the loop indexes allCases by the length
    // of this table. It also makes a newly added tier fail until it has a row.
    ASSERT_EQ(allCases<Tier>().size(), std::size(tiers));
    for (std::size_t i = 0; i < std::size(tiers); ++i) {
        const auto& [tier, raw, name, line] = tiers[i];
        EXPECT_EQ(allCases<Tier>()[i], tier);
        EXPECT_EQ(rawValue(tier), raw);
        // Together with the line above this checks both directions, so a raw value that has been
        // written out reads back as the same tier.
        EXPECT_EQ(fromRawValue<Tier>(raw), tier);
        EXPECT_EQ(displayName(tier), QString::fromUtf8(name));
        EXPECT_EQ(subtitle(tier), QString::fromUtf8(line));
    }
}

TEST(WhisperModelVariants, HaveTheirRawValuesAndLabels) {
    EXPECT_EQ(fromRawValue<Language>("english"), Language::english);
    EXPECT_EQ(fromRawValue<Language>("multilingual"), Language::multilingual);
    EXPECT_EQ(label(Language::english), QStringLiteral("English"));
    EXPECT_EQ(label(Language::multilingual), QStringLiteral("Multilingual"));
    // The full variant has no label of its own, which is why the catalogue rows for it read
    // "Multilingual" and not "Multilingual · " followed by something.
    const std::tuple<Quant, const char*, std::optional<QString>> quants[] = {
        {Quant::full, "full", std::nullopt},
        {Quant::q5_0, "q5_0", QStringLiteral("Q5_0")},
        {Quant::q5_1, "q5_1", QStringLiteral("Q5_1")},
        {Quant::q8_0, "q8_0", QStringLiteral("Q8_0")},
    };
    for (const auto& [quant, raw, text] : quants) {
        EXPECT_EQ(fromRawValue<Quant>(raw), quant);
        EXPECT_EQ(label(quant), text);
    }
    // Near misses: a label where the raw value is lower case, a display name, a quantization that
    // is not in the list, and the empty string. None is a raw value of any of the three enums, so
    // every string can be tried against each of them, and each must give nullopt rather than a
    // default.
    for (const char* unknown : {"", "Q5_0", "q4_0", "Tiny", "English"}) {
        EXPECT_EQ(fromRawValue<Tier>(unknown), std::nullopt) << unknown;
        EXPECT_EQ(fromRawValue<Language>(unknown), std::nullopt) << unknown;
        EXPECT_EQ(fromRawValue<Quant>(unknown), std::nullopt) << unknown;
    }
}

TEST(WhisperModelDownloads, AppendTheFileNameToTheModelsRepository) {
    // Default-constructed, so it holds the built-in addresses that downloadURL() is expected to
    // use when it is given none.
    const WhisperDownloadBases bases;
    const WhisperModel turbo = *WhisperModel::byId(u"large-v3-turbo-q5_0");
    EXPECT_EQ(turbo.filename(), QStringLiteral("ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_EQ(turbo.downloadURL(),
              QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
                                  "ggml-large-v3-turbo-q5_0.bin")));
    // This entry's repository field selects the other base; the file name is still built from the
    // id as usual.
    EXPECT_EQ(WhisperModel::byId(u"small.en-tdrz")->downloadURL(),
              QUrl(QStringLiteral("https://huggingface.co/akashmjn/tinydiarize-whisper.cpp/resolve/main/"
                                  "ggml-small.en-tdrz.bin")));
    // Checks the opposite direction over the whole catalogue: no other entry may end up at the
    // tinydiarize address, as it would if its repository were set wrongly.
    QStringList fromTdrz;
    for (const auto& model : WhisperModel::catalog()) {
        EXPECT_TRUE(model.downloadURL().isValid()) << model.id.toStdString();
        if (model.downloadURL().toString().startsWith(bases.tdrzBase.toString())) {
            fromTdrz.append(model.id);
        }
    }
    EXPECT_THAT(fromTdrz, ElementsAre("small.en-tdrz"));
}

TEST(WhisperModelDownloads, AppendTheFileNameToTheirBase) {
    // One base ends in a slash and the other does not, and both must give exactly one slash before
    // the file name. Ordinary relative URL resolution would not do for the second: it would
    // replace the last segment "tdrz" instead of adding to it.
    const WhisperDownloadBases bases{QUrl(QStringLiteral("https://mirror.example/whisper/")),
                                     QUrl(QStringLiteral("http://127.0.0.1:8080/tdrz"))};
    EXPECT_EQ(WhisperModel::byId(u"base")->downloadURL(bases),
              QUrl(QStringLiteral("https://mirror.example/whisper/ggml-base.bin")));
    // The port and path of a custom base must survive, and the model's repository still decides
    // which of the two bases applies.
    EXPECT_EQ(WhisperModel::byId(u"small.en-tdrz")->downloadURL(bases),
              QUrl(QStringLiteral("http://127.0.0.1:8080/tdrz/ggml-small.en-tdrz.bin")));
}

}  // namespace
}  // namespace pelm
