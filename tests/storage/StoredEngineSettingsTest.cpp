/*
 * Checks the step from settings record to JSON bytes and back, and what the store answers when the
 * file or its folder is bad. Expected records start from the defaults and change a few fields, so
 * a case states just what differs. Decoding is all or nothing: one wrong value gives nullopt, and
 * the store then answers with the complete default record. The store's asynchronous calls are run
 * to their end through runTask.
 */
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include "storage/EngineSettingsStore.h"
#include "storage/StorageFixture.h"
#include "storage/StoredEngineSettings.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// Hands the change a mutable copy, so the fields a case does not mention keep their defaults.
StoredEngineSettings with(const std::function<void(StoredEngineSettings&)>& change) {
    auto settings = StoredEngineSettings::defaults();
    change(settings);
    return settings;
}

TEST(StoredEngineSettings, DefaultsAreTheDocumentedOnes) {
    const auto d = StoredEngineSettings::defaults();
    EXPECT_EQ(d.mode, EngineMode::server);
    EXPECT_EQ(d.offlineModelId, "base");
    EXPECT_TRUE(d.saveAudioRecordings);
    EXPECT_EQ(d.outputMode, DictationOutputMode::type);
    EXPECT_EQ(d.translationLanguageCode, "de");
    EXPECT_EQ(d.byokSTTProvider, BYOKSTTProvider::elevenlabs);
    EXPECT_EQ(d.byokSTTModel, "scribe_v2_realtime");
    EXPECT_EQ(d.byokLLMProvider, BYOKLLMProvider::openai);
    EXPECT_EQ(d.byokLLMModel, "gpt-4o");
    EXPECT_TRUE(d.byokLLMEnabled);
    EXPECT_EQ(d.byokDictationMode, BYOKDictationMode::myStyle);
}

struct DecodeCase {
    const char* name;
    const char* json;
    // nullopt marks JSON that must be refused as a whole, even when its other keys are right, as
    // with "tiny" beside the mode "Server".
    std::optional<StoredEngineSettings> expected;
};

TEST(StoredEngineSettingsDecoding, EveryKeyIsOptionalButEveryPresentValueMustBeRight) {
    // Three rules are easy to miss: null counts as absent while 1 and "true" are refused, an
    // unknown key is ignored, and the language code "xx" is accepted unchecked. The escaped slash
    // in the model id must come back as a plain one.
    const DecodeCase cases[] = {
        {"an empty object", "{}", StoredEngineSettings::defaults()},
        {"only the mode", R"({"mode":"byok"})", with([](auto& s) { s.mode = EngineMode::byok; })},
        {"a null boolean takes its default", R"({"saveAudioRecordings":null})",
         StoredEngineSettings::defaults()},
        {"false is kept", R"({"byokLLMEnabled":false})", with([](auto& s) { s.byokLLMEnabled = false; })},
        {"every key set",
         R"({"mode":"local","offlineModelId":"small.en","saveAudioRecordings":false,"outputMode":"translate",
             "translationLanguageCode":"xx","byokSTTProvider":"cartesia","byokSTTModel":"ink-whisper",
             "byokLLMProvider":"openrouter","byokLLMModel":"openai\/gpt-4o","byokLLMEnabled":false,
             "byokDictationMode":"CHAT","unknown":[1,2]})",
         StoredEngineSettings{EngineMode::local, "small.en", false, DictationOutputMode::translate, "xx",
                              BYOKSTTProvider::cartesia, "ink-whisper", BYOKLLMProvider::openrouter,
                              "openai/gpt-4o", false, BYOKDictationMode::chat}},
        {"a mode in the wrong letter case", R"({"mode":"Server","offlineModelId":"tiny"})", std::nullopt},
        {"an unknown mode", R"({"mode":"cloud"})", std::nullopt},
        {"a provider by its display name", R"({"byokLLMProvider":"OpenAI"})", std::nullopt},
        {"a tone in lower case", R"({"byokDictationMode":"my_style"})", std::nullopt},
        {"a model id that is a number", R"({"offlineModelId":5,"mode":"local"})", std::nullopt},
        {"a number for a boolean", R"({"saveAudioRecordings":1})", std::nullopt},
        {"a boolean written as text", R"({"byokLLMEnabled":"true"})", std::nullopt},
        {"not an object", R"(["server"])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeStoredEngineSettings(QByteArray(c.json)), c.expected) << c.name;
    }
}

TEST(StoredEngineSettingsEncoding, WritesAllElevenKeysCompactlyAndRoundTrips) {
    const auto settings = with([](auto& s) {
        s.byokLLMProvider = BYOKLLMProvider::openrouter;
        s.byokLLMModel = QStringLiteral("openai/gpt-4o");
        s.translationLanguageCode = QStringLiteral("tlh");  // in no row of the language table: kept as is
    });
    const QByteArray bytes = encodeStoredEngineSettings(settings);
    // Only the layout can put a line break here, since JSON escapes one inside a string.
    EXPECT_FALSE(bytes.contains('\n'));
    // Fields still at their defaults must be written too, so this count has to follow when the
    // record gains or loses a field.
    EXPECT_EQ(nlohmann::json::parse(bytes.toStdString()).size(), 11u);
    EXPECT_EQ(decodeStoredEngineSettings(bytes), settings);
}

class EngineSettingsStoreTest : public testing::StorageFixture {};

TEST_F(EngineSettingsStoreTest, ASaveBeforeAnyReadNeverReadsTheOldFileEvenWhenTheWriteFails) {
    makeDataFolderUnwritable();
    // Differs from the default mode, server, so that falling back to the defaults would fail the
    // comparison.
    const auto mine = with([](auto& s) { s.mode = EngineMode::local; });
    EngineSettingsStore store(brokenLocation(), "engine.json");
    runTask(store.save(mine));
    EXPECT_EQ(runTask(store.current()), mine);
}

TEST_F(EngineSettingsStoreTest, AWrongValueFallsBackToTheWholeDefaultRecord) {
    // The model id and the boolean are right and differ from the defaults, so keeping them while
    // dropping the wrong mode would fail.
    write(file("engine.json"),
          R"({"mode":"Server","offlineModelId":"large-v3-turbo","saveAudioRecordings":false})");
    EngineSettingsStore store(location(), "engine.json");
    EXPECT_EQ(runTask(store.current()), StoredEngineSettings::defaults());
}

}  // namespace
}  // namespace pelm
