// The persisted enumerations, the own-key providers' facts and the translation languages.

#include <set>

#include <gmock/gmock.h>

#include "storage/EngineMode.h"
#include "storage/OutputMode.h"
#include "storage/OwnKeyProviders.h"
#include "storage/TranslationLanguages.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;

// Parsing a stored text must match exactly, with no trimming, case folding or fallback. A text
// that differs in any character gives std::nullopt, so the caller has to deal with the missing
// value itself.
TEST(StoredTexts, OnlyTheExactStoredTextHasACase) {
    EXPECT_EQ(fromRawValue<EngineMode>("byok"), EngineMode::byok);
    EXPECT_EQ(fromRawValue<BYOKSTTProvider>("elevenlabs"), BYOKSTTProvider::elevenlabs);
    // The stored text is MY_STYLE while the enumerator is myStyle, so stored texts can't be
    // derived from enumerator names.
    EXPECT_EQ(fromRawValue<BYOKDictationMode>("MY_STYLE"), BYOKDictationMode::myStyle);
    EXPECT_EQ(fromRawValue<DictationOutputMode>("translate"), DictationOutputMode::translate);
    for (const char* text : {"ElevenLabs", "ELEVENLABS", " elevenlabs", ""}) {
        EXPECT_EQ(fromRawValue<BYOKSTTProvider>(text), std::nullopt) << text;
    }
    // Neither the display name nor the lower-case form may stand in for MY_STYLE.
    for (const char* text : {"My Style", "my_style"}) {
        EXPECT_EQ(fromRawValue<BYOKDictationMode>(text), std::nullopt) << text;
    }
    EXPECT_EQ(fromRawValue<DictationOutputMode>("Translate"), std::nullopt);
    EXPECT_EQ(fromRawValue<EngineMode>("Server"), std::nullopt);
}

// ElementsAre checks count and order together, so adding, dropping or moving a case fails here
// until the expected list is changed too.
TEST(StoredTexts, AllCasesAreListedInDisplayOrder) {
    EXPECT_THAT(allCases<EngineMode>(), ElementsAre(EngineMode::server, EngineMode::local, EngineMode::byok));
    EXPECT_THAT(allCases<DictationOutputMode>(),
                ElementsAre(DictationOutputMode::type, DictationOutputMode::translate));
    EXPECT_THAT(
        allCases<BYOKSTTProvider>(),
        ElementsAre(BYOKSTTProvider::elevenlabs, BYOKSTTProvider::deepgram, BYOKSTTProvider::cartesia));
    EXPECT_THAT(allCases<BYOKLLMProvider>(), ElementsAre(BYOKLLMProvider::openai, BYOKLLMProvider::anthropic,
                                                         BYOKLLMProvider::grok, BYOKLLMProvider::openrouter));
    EXPECT_THAT(allCases<BYOKDictationMode>(),
                ElementsAre(BYOKDictationMode::myStyle, BYOKDictationMode::email, BYOKDictationMode::notes,
                            BYOKDictationMode::chat));
}

// One expected row per provider. The raw text serves twice: as the stored value and as the tail of
// the keychain account name.
struct STTRow {
    BYOKSTTProvider provider;
    const char* raw;
    const char* name;
    const char* model;
    const char* page;
    const char* hint;
};

TEST(OwnKeyProviders, SpeechToTextFacts) {
    // The model name appears both in its own column and inside the hint sentence, so a new default
    // model means changing both.
    const STTRow rows[] = {
        {BYOKSTTProvider::elevenlabs, "elevenlabs", "ElevenLabs", "scribe_v2_realtime",
         "https://elevenlabs.io/app/settings/api-keys",
         "Create an ElevenLabs key with Speech-to-Text access. Recommended model: scribe_v2_realtime."},
        {BYOKSTTProvider::deepgram, "deepgram", "Deepgram", "nova-3",
         "https://console.deepgram.com/project/_/keys",
         "Create a Deepgram key with Usage permission. Recommended model: nova-3."},
        {BYOKSTTProvider::cartesia, "cartesia", "Cartesia", "ink-whisper", "https://play.cartesia.ai/keys",
         "Create a Cartesia key and confirm Ink streaming access. Recommended model: ink-whisper."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.provider), row.raw);
        EXPECT_EQ(displayName(row.provider), row.name);
        EXPECT_EQ(defaultModel(row.provider), row.model);
        EXPECT_EQ(setupURL(row.provider).toString(), row.page);
        EXPECT_EQ(setupHint(row.provider), row.hint);
        // The account is the fixed prefix plus the stored text, for example byok.stt.deepgram.
        // Renaming a stored text would therefore also change the account under which its key is
        // looked up.
        EXPECT_EQ(keychainAccount(row.provider), QStringLiteral("byok.stt.") + row.raw);
    }
}

// Here the account is spelled out in full instead of being assembled from a raw text.
struct LLMRow {
    BYOKLLMProvider provider;
    const char* name;
    const char* model;
    const char* page;
    const char* account;
};

TEST(OwnKeyProviders, LanguageModelFacts) {
    const LLMRow rows[] = {
        {BYOKLLMProvider::openai, "OpenAI", "gpt-4o", "https://platform.openai.com/api-keys",
         "byok.llm.openai"},
        {BYOKLLMProvider::anthropic, "Anthropic", "claude-sonnet-4-20250514",
         "https://console.anthropic.com/settings/keys", "byok.llm.anthropic"},
        {BYOKLLMProvider::grok, "Grok (xAI)", "grok-2-latest", "https://console.x.ai/", "byok.llm.grok"},
        {BYOKLLMProvider::openrouter, "OpenRouter", "openai/gpt-4o", "https://openrouter.ai/settings/keys",
         "byok.llm.openrouter"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(displayName(row.provider), row.name);
        EXPECT_EQ(defaultModel(row.provider), row.model);
        EXPECT_EQ(setupURL(row.provider).toString(), row.page);
        EXPECT_EQ(keychainAccount(row.provider), row.account);
    }
}

// Overriding a host replaces only that part of the address: the https scheme and the
// /project/_/keys path stay as they are.
TEST(OwnKeyProviders, KeyPagesFollowTheConsoleHostSetting) {
    ProviderConsoleHosts hosts;
    hosts.deepgram = QStringLiteral("127.0.0.1");
    EXPECT_EQ(setupURL(BYOKSTTProvider::deepgram, hosts).toString(), "https://127.0.0.1/project/_/keys");
}

TEST(OwnKeyProviders, ToneNames) {
    EXPECT_EQ(displayName(BYOKDictationMode::myStyle), "My Style");
    EXPECT_EQ(displayName(BYOKDictationMode::email), "Email");
    EXPECT_EQ(displayName(BYOKDictationMode::notes), "Notes");
    EXPECT_EQ(displayName(BYOKDictationMode::chat), "Chat");
}

// Builds a flag emoji from a region code by shifting each letter into the regional indicator
// block, which starts at U+1F1E6 for A. For DE, D is 3 and E is 4, giving U+1F1E9 and U+1F1EA. The
// region must be two upper-case ASCII letters, since other characters land outside that block.
QString flag(const char* region) {
    const char32_t symbols[] = {U'\U0001F1E6' + static_cast<char32_t>(region[0] - 'A'),
                                U'\U0001F1E6' + static_cast<char32_t>(region[1] - 'A')};
    // The array has no terminating zero, so the length must be passed explicitly.
    return QString::fromUcs4(symbols, 2);
}

TEST(TranslationLanguages, TheTableInItsOwnOrder) {
    const auto all = TranslationLanguages::all();
    // ASSERT ends the test on a wrong size, which keeps the fixed indexes below from reading past
    // the end.
    ASSERT_EQ(all.size(), 47u);
    EXPECT_EQ(all.front(), (TranslationLanguage{"ar", "Arabic", "العربية", flag("SA")}));
    EXPECT_EQ(all.back(), (TranslationLanguage{"vi", "Vietnamese", "Tiếng Việt", flag("VN")}));
    // The order is pinned by position because sorting would break it: by English name, Croatian
    // would come before Hindi.
    EXPECT_EQ(all[17], (TranslationLanguage{"hr", "Croatian", "Hrvatski", flag("HR")}))
        << "Croatian follows Hindi";
    // Chinese sits between lt and mr, where its English name belongs. Sorted by code, zh would
    // come after vi.
    EXPECT_EQ(all[25], (TranslationLanguage{"zh", "Mandarin Chinese", "中文", flag("CN")}));
    EXPECT_EQ(all[24].code, "lt");
    EXPECT_EQ(all[26].code, "mr");

    // A set drops duplicates, so its size equals the table's only if no code repeats.
    std::set<QString> codes;
    for (const auto& language : all) {
        codes.insert(language.code);
        EXPECT_EQ(language.id(), language.code);
        // Counted in code points, because each regional indicator takes two UTF-16 units and the
        // QString's own size would be 4.
        EXPECT_EQ(language.flag.toUcs4().size(), 2);
    }
    EXPECT_EQ(codes.size(), 47u) << "codes must be unique";
    // Several languages share one flag, so a flag can't identify a language. A code missing from
    // the table would yield the German flag and fail here.
    for (const char* code : {"hi", "mr", "pa", "ta", "te"}) {
        EXPECT_EQ(TranslationLanguages::language(code).flag, flag("IN")) << code;
    }
    EXPECT_EQ(TranslationLanguages::language("ca").flag, TranslationLanguages::language("es").flag);
}

// An unknown code yields the complete German entry instead of an error, so callers can't tell a
// miss from a real request for de.
TEST(TranslationLanguages, LookupIsExactAndFallsBackToGerman) {
    const TranslationLanguage german{"de", "German", "Deutsch", flag("DE")};
    EXPECT_EQ(TranslationLanguages::defaultCode, "de");
    // Only the first code is a real match. The others show that case, trailing spaces and region
    // suffixes count: fil-PH isn't shortened to fil, and en-us doesn't find en-US.
    for (const char* code : {"de", "xx", "", "EN", "en-us", "en-GB", "de ", "fil-PH"}) {
        EXPECT_EQ(TranslationLanguages::language(code), german) << '"' << code << '"';
    }
    // Plain en is the British entry and en-US a separate one. Both have the same native name, so
    // only the English name and the flag tell them apart.
    EXPECT_EQ(TranslationLanguages::language("en"),
              (TranslationLanguage{"en", "English (UK)", "English", flag("GB")}));
    EXPECT_EQ(TranslationLanguages::language("en-US"),
              (TranslationLanguage{"en-US", "English (US)", "English", flag("US")}));
    EXPECT_EQ(TranslationLanguages::language("fil").name, "Filipino");
    EXPECT_EQ(TranslationLanguages::language("pt").flag, flag("BR"));
}

}  // namespace
}  // namespace pelm
