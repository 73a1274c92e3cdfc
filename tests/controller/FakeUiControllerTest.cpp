// The fake that screen tests stand on: its call log, canned results, simple effects and held calls.
#include <gmock/gmock.h>

#include "app/controller/fake/FakeUiController.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using testing::runTask;

// The id has to be one that the lookup knows, because its result is dereferenced without a check.
WhisperModel model(const char* id) {
    return *WhisperModel::byId(QString::fromUtf8(id));
}

// An entry is the method's name with its arguments in brackets, joined by a comma and a blank.
// Arguments are neither quoted nor trimmed, so " nova-2 " keeps its blanks and a key with a comma
// looks like two arguments. Screen tests compare these strings literally.
TEST(FakeUiController, LogsEveryCallWithItsArgumentsInOrder) {
    FakeUiController fake;
    // Given in lower case with braces, but logged in upper case without them, as the expected
    // entries show.
    const QUuid id = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
    runTask(fake.setMode(EngineMode::byok));
    runTask(fake.setOutputMode(DictationOutputMode::translate));
    runTask(fake.setTranslationLanguage(TranslationLanguages::language("fr")));
    runTask(fake.selectOfflineModel("small.en"));
    runTask(fake.downloadModel(model("large-v3-turbo")));
    runTask(fake.setBYOKSTTProvider(BYOKSTTProvider::deepgram));
    runTask(fake.setBYOKDictationMode(BYOKDictationMode::email));
    runTask(fake.setBYOKLLMEnabled(false));
    runTask(fake.setBYOKSTTModel(" nova-2 "));
    runTask(fake.setBYOKSTTKey("key, with comma"));
    runTask(fake.validateBYOKSTTKey());
    runTask(fake.deleteHistory(id));
    fake.audioURL(HistoryEntry{id, "text", {}, "wand", {}, {}, {}});
    fake.requestMicrophone();
    runTask(fake.addDictionaryWord("Pelm"));
    runTask(fake.audioStorageBytes());
    runTask(fake.stopFromMenuBar());
    EXPECT_THAT(
        fake.calls(),
        ElementsAre("setMode(byok)", "setOutputMode(translate)", "setTranslationLanguage(fr)",
                    "selectOfflineModel(small.en)", "downloadModel(large-v3-turbo)",
                    "setBYOKSTTProvider(deepgram)", "setBYOKDictationMode(EMAIL)", "setBYOKLLMEnabled(false)",
                    "setBYOKSTTModel( nova-2 )", "setBYOKSTTKey(key, with comma)", "validateBYOKSTTKey()",
                    "deleteHistory(3F2504E0-4F89-11D3-9A0C-0305E82C3301)",
                    "audioURL(3F2504E0-4F89-11D3-9A0C-0305E82C3301)", "requestMicrophone()",
                    "addDictionaryWord(Pelm)", "audioStorageBytes()", "stopFromMenuBar()"));

    // Empties the log, so that the next check sees the one call made after it.
    fake.clearCalls();
    runTask(fake.updateBindings(StoredBindings::defaults()));
    // Bindings are logged in their stored encoding. The expected entry is built with the same
    // encoder, so a change of the default bindings does not break this test.
    EXPECT_THAT(fake.calls(),
                ElementsAre(QStringLiteral("updateBindings(%1)")
                                .arg(QString::fromUtf8(encodeStoredBindings(StoredBindings::defaults())))));
}

TEST(FakeUiController, IgnoresTranslateWhereTranslationIsUnavailable) {
    struct Case {
        EngineMode mode;
        bool cleanup;
        DictationOutputMode stored;
    };
    // Server mode can translate without clean-up, local mode cannot even with it, and own-key mode
    // can only when clean-up is on. An ignored call leaves "type", the output mode that the
    // settings start with.
    const Case cases[] = {
        {EngineMode::server, false, DictationOutputMode::translate},
        {EngineMode::local, true, DictationOutputMode::type},
        {EngineMode::byok, true, DictationOutputMode::translate},
        {EngineMode::byok, false, DictationOutputMode::type},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << rawValue(c.mode) << " clean-up " << c.cleanup);
        FakeUiController fake;
        StoredEngineSettings settings;
        settings.mode = c.mode;
        settings.byokLLMEnabled = c.cleanup;
        // The settings have to be in place before the call, since the fake decides by the current
        // mode and clean-up switch.
        fake.setEngineSettings(settings);
        runTask(fake.setOutputMode(DictationOutputMode::translate));
        EXPECT_EQ(fake.engineSettings().outputMode, c.stored);
    }
}

TEST(FakeUiController, EditsTheSettingsTheWayTheCallsSay) {
    FakeUiController fake;
    // A model name typed by the user lasts only until a provider is chosen: each choice puts that
    // provider's own default model in its place.
    runTask(fake.setBYOKLLMModel("my-model"));
    runTask(fake.setBYOKLLMProvider(BYOKLLMProvider::openai));
    EXPECT_EQ(fake.engineSettings().byokLLMModel, "gpt-4o") << "the same provider again resets its model";
    runTask(fake.setBYOKSTTProvider(BYOKSTTProvider::cartesia));
    EXPECT_EQ(fake.engineSettings().byokSTTModel, "ink-whisper");

    runTask(fake.setBYOKSTTKey(" sk-1 "));
    EXPECT_TRUE(fake.byokHasSTTKey());
    // A key of nothing but white space counts as blank, the line break included.
    runTask(fake.setBYOKSTTKey(" \n"));
    EXPECT_FALSE(fake.byokHasSTTKey()) << "a blank key removes it";
}

TEST(FakeUiController, DeletingTheSelectedModelOnDeviceSelectsTheFirstInstalledFallback) {
    struct Case {
        EngineMode mode;
        const char* deleted;
        const char* selectedAfter;
    };
    // The settings start with "base" selected. Deleting it in local mode moves the selection to
    // "base.en"; deleting "small" leaves it, as that model was not selected. In server mode the
    // selection stays on "base" although the model is gone.
    const Case cases[] = {
        {EngineMode::local, "base", "base.en"},
        {EngineMode::local, "small", "base"},
        {EngineMode::server, "base", "base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << rawValue(c.mode) << " deletes " << c.deleted);
        FakeUiController fake;
        StoredEngineSettings settings;
        settings.mode = c.mode;
        fake.setEngineSettings(settings);
        fake.setInstalledModelIds({"base", "base.en", "small"});
        runTask(fake.deleteModel(model(c.deleted)));
        EXPECT_FALSE(fake.installedModelIds().contains(QString::fromUtf8(c.deleted)));
        EXPECT_EQ(fake.engineSettings().offlineModelId, c.selectedAfter);
    }
}

TEST(FakeUiController, AnswersWithItsCannedResults) {
    FakeUiController fake;
    // Only the first entry names an audio file. The second shows what an entry without a recording
    // answers.
    const HistoryEntry saved{QUuid::createUuid(), "a", {}, "ptt", {}, {}, QStringLiteral("x.wav")};
    const HistoryEntry plain{QUuid::createUuid(), "b", {}, "ptt", {}, {}, {}};
    fake.setHistory({saved, plain});
    fake.setAudioURL(saved.id, std::filesystem::path("/tmp/x.wav"));
    fake.setAudioStorageBytes(4096);
    // Sets the answer for the language model key alone; the speech key keeps the default answer,
    // ok.
    fake.setValidateLLMResult(BYOKValidator::Result::invalid("Enter a key"));

    EXPECT_EQ(fake.audioURL(saved), std::filesystem::path("/tmp/x.wav"));
    EXPECT_EQ(fake.audioURL(plain), std::nullopt);
    EXPECT_EQ(runTask(fake.audioStorageBytes()), 4096);
    EXPECT_EQ(runTask(fake.validateBYOKLLMKey()), BYOKValidator::Result::invalid("Enter a key"));
    EXPECT_EQ(runTask(fake.validateBYOKSTTKey()), BYOKValidator::Result::ok());

    runTask(fake.clearSavedAudio());
    EXPECT_EQ(fake.audioURL(saved), std::nullopt);
    EXPECT_EQ(runTask(fake.audioStorageBytes()), 0);
    // Stops the test if the history is empty, because front() on an empty list is undefined.
    ASSERT_EQ(fake.history().size(), 2);
    EXPECT_EQ(fake.history().front().audioFilename, std::nullopt) << "the entries stay, without their audio";

    // Sets what the system would answer. Asking for the microphone does not turn the canned
    // refusal into a grant, and the values are read after the refresh.
    fake.setSystemPermissions(false, true);
    fake.requestMicrophone();
    runTask(fake.refreshPermissions());
    EXPECT_FALSE(fake.micPermissionGranted());
    EXPECT_TRUE(fake.accessibilityGranted());
}

// While calls are held they are logged at once, but their effects and their futures wait for
// releaseCalls(). This lets a screen test look at the state in between.
TEST(FakeUiController, HeldCallsTakeEffectOnReleaseInTheOrderTheyWereMade) {
    FakeUiController fake;
    fake.holdCalls();
    auto download = fake.downloadModel(model("small"));
    auto mode = fake.setMode(EngineMode::local);
    auto select = fake.selectOfflineModel("small");

    EXPECT_THAT(fake.calls(),
                ElementsAre("downloadModel(small)", "setMode(local)", "selectOfflineModel(small)"));
    EXPECT_EQ(fake.heldCallCount(), 3u);
    EXPECT_FALSE(download.isReady());
    EXPECT_EQ(fake.downloadProgress(), (std::map<QString, double>{{"small", 0.0}}))
        << "a running download shows";
    EXPECT_EQ(fake.engineSettings().mode, EngineMode::server) << "nothing changed yet";

    std::vector<QString> order;
    // Connected after the three calls and before the release, so the list records only what the
    // release itself changes.
    QObject::connect(&fake, &UiController::installedModelIdsChanged,
                     [&order] { order.push_back("installed"); });
    // Writes down the mode at the moment of the signal, not just that a signal came. This is what
    // makes the order of the two settings calls visible.
    QObject::connect(&fake, &UiController::engineSettingsChanged,
                     [&] { order.push_back(QString::fromUtf8(rawValue(fake.engineSettings().mode))); });
    fake.releaseCalls();

    // The futures are ready as soon as releaseCalls() returns; no event loop has to run in
    // between.
    EXPECT_TRUE(download.isReady());
    EXPECT_TRUE(mode.isReady());
    EXPECT_TRUE(select.isReady());
    // The download comes first, then the mode, then the model, whose signal finds the mode already
    // "local". Had the model been selected before the mode was set, the second entry would read
    // "server".
    EXPECT_THAT(order, ElementsAre("installed", "local", "local"));
    EXPECT_TRUE(fake.downloadProgress().empty());
    EXPECT_EQ(fake.engineSettings().offlineModelId, "small");
    EXPECT_EQ(fake.heldCallCount(), 0u);

    runTask(fake.setMode(EngineMode::server));
    EXPECT_EQ(fake.engineSettings().mode, EngineMode::server) << "released: calls complete at once again";
}

TEST(FakeUiController, SignsInOrShowsTheCannedFailure) {
    FakeUiController fake;
    fake.setAuthError(QStringLiteral("earlier"));
    fake.clearAuthError();
    EXPECT_EQ(fake.authError(), std::nullopt);

    // A canned failure stays in force for later sign-ins until it is replaced; nullopt, set
    // further down, lets them succeed again.
    fake.setSignInFailure(QStringLiteral("Wrong password"));
    runTask(fake.signInWithEmail(QStringLiteral("a@example.org"), QStringLiteral("secret "), true));
    EXPECT_FALSE(fake.isSignedIn());
    EXPECT_EQ(fake.authError(), QStringLiteral("Wrong password"));

    fake.setSignInFailure(QString());  // a cancelled browser sign-in: no text, and the old one cleared
    runTask(fake.signInWithGoogle());
    EXPECT_FALSE(fake.isSignedIn());
    EXPECT_EQ(fake.authError(), std::nullopt);

    fake.setSignInFailure(std::nullopt);
    fake.holdCalls();
    auto signIn = fake.signInWithEmail(QStringLiteral("b@example.org"), QStringLiteral("123456"), false);
    EXPECT_FALSE(fake.isSignedIn()) << "held: not signed in yet";
    fake.releaseCalls();
    EXPECT_TRUE(signIn.isReady());
    EXPECT_TRUE(fake.isSignedIn());
    EXPECT_EQ(fake.signedInEmail(), QStringLiteral("b@example.org"));
    // Failed and held sign-ins are logged like any other, with the password as typed, including
    // its trailing blank. The setters that only prepare the fake, such as setSignInFailure, leave
    // no entry.
    EXPECT_THAT(fake.calls(),
                ElementsAre("clearAuthError()", "signInWithEmail(a@example.org, secret , true)",
                            "signInWithGoogle()", "signInWithEmail(b@example.org, 123456, false)"));
}

TEST(FakeUiController, MenuStartsOnlyFromIdleAndStopsARunningDictation) {
    FakeUiController fake;
    // An error on show is not idle, so the start from the menu is ignored and the error keeps its
    // text. Only after the state is set to idle does the same call start a recording.
    fake.setUiState(SessionUIState::error("Mic unavailable — is another app using it?"));
    runTask(fake.startHandsFreeFromMenuBar());
    EXPECT_EQ(fake.uiState(), SessionUIState::error("Mic unavailable — is another app using it?"));
    fake.setUiState(SessionUIState::idle());
    runTask(fake.startHandsFreeFromMenuBar());
    EXPECT_EQ(fake.uiState(), SessionUIState::recording(SessionSource::handsFree));
    runTask(fake.stopFromMenuBar());
    EXPECT_EQ(fake.uiState(), SessionUIState::idle());
}

}  // namespace
}  // namespace pelm
