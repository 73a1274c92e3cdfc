// The screens' calls on the controller: the settings edits and their saves, the model choice, downloads
// and removals, key presence, the menu's start and stop, the vocabulary and the history.

#include <chrono>
#include <vector>

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

#include "SessionControllerHarness.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::installModel;
using testing::runTask;
using testing::runUntil;
using testing::Started;
using testing::storedSettings;

// Dereferences the lookup result directly, so the id has to be one that the catalogue knows.
WhisperModel model(const char* id) {
    return *WhisperModel::byId(QString::fromLatin1(id));
}

// A new fixture starts without this file, so its existence tells whether a save has taken place.
bool engineFileExists(const ControllerFixture& f) {
    return std::filesystem::exists(f.dir() / "engine.json");
}

// The edits are started without waiting for one another. They must still apply in call order, and
// the last save must not be overtaken by an older one, or the file would differ from the state.
TEST(SettingsEdits, EditsStartedTogetherLandInTheirOrderAndTheFileEndsEqualToTheState) {
    ControllerFixture f;
    // Holds the running edits until the wait below has seen them all finish.
    std::vector<Started> edits;
    edits.emplace_back(f.controller.setMode(EngineMode::byok));
    // The order matters most for provider and model: choosing a provider resets its model. If the
    // provider edit landed after the model edit, " custom " would be replaced by the provider's
    // default. The same holds for the language model pair further down.
    edits.emplace_back(f.controller.setBYOKSTTProvider(BYOKSTTProvider::deepgram));
    edits.emplace_back(f.controller.setBYOKSTTModel(QStringLiteral(" custom ")));
    edits.emplace_back(f.controller.setBYOKLLMEnabled(false));
    edits.emplace_back(f.controller.setSaveAudioRecordings(false));
    // An id outside the catalogue is accepted and stored as it stands; the setter does not check
    // it.
    edits.emplace_back(f.controller.selectOfflineModel(QStringLiteral("not-in-catalogue")));
    edits.emplace_back(f.controller.setBYOKDictationMode(BYOKDictationMode::email));
    edits.emplace_back(f.controller.setBYOKLLMProvider(BYOKLLMProvider::grok));
    edits.emplace_back(f.controller.setBYOKLLMModel(QStringLiteral("grok-custom")));
    runUntil([&] {
        return std::all_of(edits.begin(), edits.end(), [](const Started& edit) { return edit.done(); });
    });

    // Fields not assigned here keep their defaults, so the comparison also catches an edit that
    // touches a setting it should not.
    StoredEngineSettings expected;
    expected.mode = EngineMode::byok;
    expected.byokSTTProvider = BYOKSTTProvider::deepgram;
    expected.byokSTTModel = QStringLiteral(" custom ");  // as given
    expected.byokLLMEnabled = false;
    expected.saveAudioRecordings = false;
    expected.offlineModelId = QStringLiteral("not-in-catalogue");
    expected.byokDictationMode = BYOKDictationMode::email;
    expected.byokLLMProvider = BYOKLLMProvider::grok;
    expected.byokLLMModel = QStringLiteral("grok-custom");
    EXPECT_EQ(f.controller.engineSettings(), expected);
    EXPECT_EQ(storedSettings(f), expected);
}

// The event depends on a difference from the current mode, the save does not. The mode starts as
// server, so the first call is no change, and of the two calls with local just the first is
// reported.
TEST(SettingsEdits, ModeChangeReportsOnlyARealChangeButSavesEveryTime) {
    ControllerFixture f;
    runTask(f.controller.setMode(EngineMode::server));
    EXPECT_TRUE(f.analytics.events.isEmpty());
    EXPECT_TRUE(engineFileExists(f));  // saved although nothing changed

    runTask(f.controller.setMode(EngineMode::local));
    runTask(f.controller.setMode(EngineMode::local));
    EXPECT_EQ(f.analytics.events, QStringList{QStringLiteral("modeSwitched server>local")});
    EXPECT_EQ(storedSettings(f).mode, EngineMode::local);
}

// The language starts as "de", so choosing it again reports nothing, while "fil" gives one event.
TEST(SettingsEdits, TranslationLanguageReportsOnlyANewCode) {
    ControllerFixture f;
    runTask(f.controller.setTranslationLanguage(TranslationLanguages::language(QStringLiteral("de"))));
    runTask(f.controller.setTranslationLanguage(TranslationLanguages::language(QStringLiteral("fil"))));
    EXPECT_EQ(f.analytics.events, QStringList{QStringLiteral("languageSelected fil")});
    EXPECT_EQ(f.controller.translationLanguage().code, QStringLiteral("fil"));
    EXPECT_EQ(storedSettings(f).translationLanguageCode, QStringLiteral("fil"));
}

// Server mode can translate without the clean-up setting, local mode cannot even with it, and with
// the user's own keys it depends on that setting.
TEST(SettingsEdits, TranslateIsRefusedWhereTheModeCannotTranslate) {
    struct Case {
        EngineMode mode;
        bool llmEnabled;
        bool accepted;
    };
    for (const Case& c : {Case{EngineMode::server, false, true}, Case{EngineMode::local, true, false},
                          Case{EngineMode::byok, true, true}, Case{EngineMode::byok, false, false}}) {
        SCOPED_TRACE(rawValue(c.mode).data() + std::string(c.llmEnabled ? " with clean-up" : ""));
        ControllerFixture f;
        StoredEngineSettings settings;
        settings.mode = c.mode;
        settings.byokLLMEnabled = c.llmEnabled;
        // Puts the settings into the controller without writing the file, so a file found later
        // comes from setOutputMode.
        f.controller.setEngineSettings(settings);

        runTask(f.controller.setOutputMode(DictationOutputMode::translate));
        // After a refusal the output mode is still the default, type.
        EXPECT_EQ(f.controller.engineSettings().outputMode,
                  c.accepted ? DictationOutputMode::translate : DictationOutputMode::type);
        EXPECT_EQ(engineFileExists(f), c.accepted);  // a refusal writes nothing
    }
}

// Both providers chosen here are the ones selected by default. Choosing them again is still
// treated as a choice, so the custom model names give way to the providers' default models, in the
// state and in the file.
TEST(SettingsEdits, ChoosingTheSelectedProviderAgainResetsItsModel) {
    ControllerFixture f;
    runTask(f.controller.setBYOKSTTModel(QStringLiteral("my-model")));
    runTask(f.controller.setBYOKLLMModel(QStringLiteral("my-llm")));
    runTask(f.controller.setBYOKSTTProvider(BYOKSTTProvider::elevenlabs));
    runTask(f.controller.setBYOKLLMProvider(BYOKLLMProvider::openai));
    EXPECT_EQ(f.controller.engineSettings().byokSTTModel, QStringLiteral("scribe_v2_realtime"));
    EXPECT_EQ(f.controller.engineSettings().byokLLMModel, QStringLiteral("gpt-4o"));
    EXPECT_EQ(storedSettings(f), f.controller.engineSettings());
}

// ---- Keys ----

TEST(KeyPresence, FollowsTheKeySetAndTheProviderSelected) {
    // Presence is tied to the selected provider: it has to be worked out again after a key is set
    // and after the provider changes.
    ControllerFixture f;
    runTask(f.controller.setBYOKSTTKey(QStringLiteral("  stt-key  ")));
    runTask(f.controller.setBYOKLLMKey(QStringLiteral("llm-key")));
    EXPECT_TRUE(f.controller.byokHasSTTKey());
    EXPECT_TRUE(f.controller.byokHasLLMKey());
    // Reads the key store directly. The key was entered with spaces around it and is kept trimmed.
    EXPECT_EQ(runTask(f.keys.sttKey(BYOKSTTProvider::elevenlabs)), QStringLiteral("stt-key"));

    // Another provider has no key; going back finds the first one's again.
    runTask(f.controller.setBYOKSTTProvider(BYOKSTTProvider::cartesia));
    runTask(f.controller.setBYOKLLMProvider(BYOKLLMProvider::anthropic));
    EXPECT_FALSE(f.controller.byokHasSTTKey());
    EXPECT_FALSE(f.controller.byokHasLLMKey());
    runTask(f.controller.setBYOKSTTProvider(BYOKSTTProvider::elevenlabs));
    EXPECT_TRUE(f.controller.byokHasSTTKey());

    // A blank key removes the stored one.
    runTask(f.controller.setBYOKSTTKey(QStringLiteral("   ")));
    // Three spaces trim to nothing, which counts as a removal and not as a rejected key.
    EXPECT_FALSE(f.controller.byokHasSTTKey());
}

// The setter returns nothing on success and the store's reason on refusal. A refused key must not
// disturb what is stored: the speech key stays "good", and the language model key, which was not
// set before, stays absent.
TEST(KeyPresence, ARejectedKeyKeepsTheStoredOneAndTellsTheStoresReason) {
    ControllerFixture f;
    EXPECT_EQ(runTask(f.controller.setBYOKSTTKey(QStringLiteral("good"))), std::nullopt);
    // The control character sits in the middle of the key, where trimming the ends cannot remove
    // it.
    EXPECT_EQ(runTask(f.controller.setBYOKSTTKey(QStringLiteral("bad\nkey"))),
              QStringLiteral("The key contains control characters"));
    EXPECT_EQ(runTask(f.controller.setBYOKLLMKey(QStringLiteral("bad\tkey"))),
              QStringLiteral("The key contains control characters"));
    EXPECT_TRUE(f.controller.byokHasSTTKey());
    EXPECT_FALSE(f.controller.byokHasLLMKey());
    EXPECT_EQ(runTask(f.keys.sttKey(BYOKSTTProvider::elevenlabs)), QStringLiteral("good"));
}

// With no key stored the verdict is negative and carries a reason. The wording is left open here,
// so the validator may change it.
TEST(KeyValidation, WithoutAStoredKeyTheValidatorsVerdictComesBackUnchanged) {
    ControllerFixture f;
    const BYOKValidator::Result result = runTask(f.controller.validateBYOKSTTKey());
    EXPECT_FALSE(result.isOk());
    EXPECT_FALSE(result.reason().isEmpty());
}

// ---- On-device models ----

TEST(ModelFallback, SelectsTheFirstInstalledModelOfThePreferenceListInLocalModeOnly) {
    struct Case {
        const char* name;
        EngineMode mode;
        const char* selected;
        std::vector<const char*> installed;
        const char* expected;
    };
    // In the second row the selected model is missing and three others are present. "base.en" is
    // picked although it was installed last, so the order comes from the preference list. In the
    // third row "tiny" is not on that list, so the missing "medium" stays selected.
    const std::vector<Case> cases{
        {"selected installed", EngineMode::local, "small", {"base", "small"}, "small"},
        {"first of the list",
         EngineMode::local,
         "medium",
         {"large-v3-turbo", "small.en", "base.en"},
         "base.en"},
        {"none of the list", EngineMode::local, "medium", {"tiny"}, "medium"},
        {"not local", EngineMode::server, "medium", {"base"}, "medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        for (const char* id : c.installed) {
            installModel(f, id);
        }
        StoredEngineSettings settings;
        settings.mode = c.mode;
        settings.offlineModelId = QString::fromLatin1(c.selected);
        f.controller.setEngineSettings(settings);
        // Copies the ids found on disk into the controller's state before the fallback runs.
        f.controller.setInstalledModelIds(f.controller.installedLocalModelIds());

        runTask(f.controller.selectInstalledLocalModelWhenNeeded());
        EXPECT_EQ(f.controller.engineSettings().offlineModelId, QString::fromLatin1(c.expected));
        // Saved only when it chose a model.
        EXPECT_EQ(engineFileExists(f), std::string_view(c.expected) != c.selected);
    }
}

// Removing the selected model has to do three things: update the set of installed ids, move the
// selection to a model that is still there, and save it. Otherwise the settings would go on naming
// a deleted model.
TEST(ModelRemoval, DeletingTheSelectedModelSelectsTheFirstInstalledFallback) {
    ControllerFixture f;
    installModel(f, "small");
    installModel(f, "base.en");
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("small");
    f.controller.setEngineSettings(settings);

    runTask(f.controller.deleteModel(model("small")));
    EXPECT_EQ(f.controller.installedModelIds(), std::set<QString>{QStringLiteral("base.en")});
    EXPECT_EQ(f.controller.engineSettings().offlineModelId, QStringLiteral("base.en"));
    EXPECT_EQ(storedSettings(f).offlineModelId, QStringLiteral("base.en"));
}

// Progress reports travel through the event queue and can arrive after the download has finished.
// Accepting one would bring back the entry for "base", and nothing would remove it again.
TEST(ModelDownload, AReportArrivingAfterTheDownloadEndedIsDropped) {
    ControllerFixture f;
    installModel(f, "base");  // the store reports 1.0 and ends at once
    std::vector<std::map<QString, double>> seen;
    // Collects a copy of the map at each signal, so an entry that reappears briefly is noticed
    // too.
    QObject::connect(&f.controller, &UiController::downloadProgressChanged,
                     [&] { seen.push_back(f.controller.downloadProgress()); });

    runTask(f.controller.downloadModel(model("base")));
    testing::runFor(50ms);  // the queued report is delivered
    EXPECT_TRUE(f.controller.downloadProgress().empty());
    EXPECT_EQ(seen.size(), 2u);  // the entry at 0, then its removal
    EXPECT_TRUE(f.controller.installedModelIds().contains(QStringLiteral("base")));
    EXPECT_TRUE(f.controller.uiState().isIdle());
}

// The progress entry marks a download as running. It appears at 0 as soon as the first call
// starts, makes a second call for the same model return at once, and is removed when the download
// fails, which permits a new attempt.
TEST(ModelDownload, AFailureShowsItsMessageForTwoSecondsAndASecondDownloadOfTheModelIsRefused) {
    ControllerFixture f;
    Started first(f.controller.downloadModel(model("tiny")));
    EXPECT_EQ(f.controller.downloadProgress(), (std::map<QString, double>{{QStringLiteral("tiny"), 0.0}}));
    Started second(f.controller.downloadModel(model("tiny")));
    EXPECT_TRUE(second.done());  // refused while the first runs
    EXPECT_FALSE(first.done());

    runUntil([&] { return first.done(); });
    EXPECT_TRUE(f.controller.downloadProgress().empty());
    EXPECT_TRUE(f.controller.installedModelIds().empty());
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error(QStringLiteral("Model download failed")));
    // The clock stands at 1.9 s after the failure here, and the event loop then gets a chance to
    // act. The remaining 100 ms complete the 2 s display time.
    f.clock.advance(1900ms);
    testing::runFor(5ms);
    EXPECT_FALSE(f.controller.uiState().isIdle());
    f.clock.advance(100ms);
    runUntil([&] { return f.controller.uiState().isIdle(); });

    // Once ended, the model may be downloaded again.
    Started again(f.controller.downloadModel(model("tiny")));
    // Still running after the call returned, so this attempt was accepted and not refused like the
    // second one.
    EXPECT_FALSE(again.done());
    runUntil([&] { return again.done(); });
}

// ---- Bindings ----

TEST(Bindings, UpdateAndResetReachTheStateAndTheFile) {
    ControllerFixture f;
    StoredBindings custom;
    custom.pttKeycode = 62;
    custom.handsFreeSilenceTimeoutMs = 9000;
    runTask(f.controller.updateBindings(custom));
    EXPECT_EQ(f.controller.bindings(), custom);
    // A new store on the same directory has to load the file, so this checks what was written and
    // not what the controller holds in memory.
    BindingStore reader(StorageLocation(f.dir()), "bindings.json");
    EXPECT_EQ(runTask(reader.current()), custom);

    runTask(f.controller.resetBindings());
    EXPECT_EQ(f.controller.bindings(), StoredBindings::defaults());
    // Again a new store, so the values read by the first one cannot stand in for the file.
    BindingStore rereader(StorageLocation(f.dir()), "bindings.json");
    EXPECT_EQ(runTask(rereader.current()), StoredBindings::defaults());
}

// ---- Menu controls ----

TEST(MenuControls, StartOnlyFromIdle) {
    ControllerFixture f;
    // Set before the first attempt, so the refusal below is due to the displayed error. The later
    // start succeeds with no change but the return to idle.
    f.controller.setIsSignedIn(true);
    f.controller.setError(QStringLiteral("shown"), 2s, std::nullopt);
    runTask(f.controller.startHandsFreeFromMenuBar());
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error(QStringLiteral("shown")));
    // The refusal comes before any audio device is looked up, and the message on display is left
    // alone.
    EXPECT_EQ(f.devices.queries, 0);

    // Exactly the display time of the error set above, after which a start is allowed again.
    f.clock.advance(2s);
    runUntil([&] { return f.controller.uiState().isIdle(); });
    Started starting(f.controller.startHandsFreeFromMenuBar());
    runUntil([&] { return starting.done(); });
    EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::handsFree));

    Started stopping(f.controller.stopFromMenuBar());
    runUntil([&] { return stopping.done(); });
    EXPECT_FALSE(f.microphone.isRecording());
}

// ---- Vocabulary and history ----

TEST(Vocabulary, TheListIsTheStoresAfterEachOperation) {
    // The controller's list follows the store: words are trimmed, kept in the order they were
    // added, and "Pelm" appears once because its second form equals the trimmed first.
    ControllerFixture f;
    runTask(f.controller.addDictionaryWord(QStringLiteral("  Pelm ")));
    runTask(f.controller.addDictionaryWord(QStringLiteral("Pelm")));  // the store refuses a duplicate
    runTask(f.controller.addDictionaryWord(QStringLiteral("QCoro")));
    EXPECT_EQ(f.controller.dictionary(), (QStringList{QStringLiteral("Pelm"), QStringLiteral("QCoro")}));
    runTask(f.controller.removeDictionaryWord(QStringLiteral("Pelm")));
    EXPECT_EQ(f.controller.dictionary(), QStringList{QStringLiteral("QCoro")});
}

TEST(History, DeleteAndClearLeaveTheStoresList) {
    ControllerFixture f;
    HistoryEntry kept;
    kept.id = QUuid::createUuid();
    kept.text = QStringLiteral("kept");
    // Copying the entry leaves the two alike except for id and text, and deletion goes by the id.
    HistoryEntry removed = kept;
    removed.id = QUuid::createUuid();
    removed.text = QStringLiteral("removed");
    // The entries go straight into the store, past the controller. Its list after the deletion
    // must therefore come from the store, where "kept" remains.
    runTask(f.history.add(kept));
    runTask(f.history.add(removed));

    runTask(f.controller.deleteHistory(removed.id));
    ASSERT_EQ(f.controller.history().size(), 1);
    EXPECT_EQ(f.controller.history().front().text, QStringLiteral("kept"));
    runTask(f.controller.clearHistory());
    EXPECT_TRUE(f.controller.history().isEmpty());
    // Asks the store as well, since emptying just the controller's copy would satisfy the check
    // before it.
    EXPECT_TRUE(runTask(f.history.all()).isEmpty());
    EXPECT_EQ(runTask(f.controller.audioStorageBytes()), 0);
}

}  // namespace
}  // namespace pelm
