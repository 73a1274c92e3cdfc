// The start of a dictation: rejections, the setup checks in their order, the microphone permission, the
// wait for an input device, the capture start and the hand-over to the engine.

#include <chrono>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::installModel;
using testing::runUntil;
using testing::Started;

// Starts a dictation and runs it to the end of the start, moving the clock through the device wait.
void start(ControllerFixture& f, SessionSource source) {
    // The start runs as a task that the loop below can poll, since it may pause at the device
    // wait, which ends only when the test's clock moves.
    Started starting(f.controller.beginSession(source));
    // Forty steps of 100 ms allow 4 s of test time, twice the 2 s device wait, so a start that
    // finds no microphone still ends here. The short real wait in each step lets queued work run
    // before the clock moves again. A start that ends inside that wait still gets one last 100 ms,
    // so an error shown for 2 s is still up when the caller looks.
    for (int step = 0; step < 40 && !starting.done(); ++step) {
        testing::runFor(1ms);
        f.clock.advance(100ms);
    }
    runUntil([&] { return starting.done(); });
}

// No session, no engine, no microphone, no "started" event.
void expectNothingStarted(const ControllerFixture& f) {
    // Call this after the start has ended. It reads the counters as they stand and waits for
    // nothing.
    EXPECT_EQ(f.analytics.started, 0);
    EXPECT_TRUE(f.engines.requests.empty());
    EXPECT_FALSE(f.microphone.isRecording());
}

void putKey(ControllerFixture& f, const QString& account, const char* key) {
    f.secrets->put(QStringLiteral("com.pelm.app"), account, key);
}

// Each rejection has its own reason in the trace, and a rejected start leaves the state as it was:
// the error, the running dictation or the preparation stays on show.
TEST(DictationStart, IsRejectedWhileADictationRunsStartsOrAnErrorShows) {
    ControllerFixture f;
    f.controller.setIsSignedIn(true);
    f.controller.setError("shown", 2s, std::nullopt);
    start(f, SessionSource::ptt);
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error("shown"));

    // The error was set for 2 s, so this brings the controller back to idle. Without it the next
    // dictation would be refused as well.
    f.clock.advance(2s);
    f.record(SessionSource::handsFree);
    start(f, SessionSource::ptt);
    EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::handsFree));
    f.stop();

    // The device turns up late enough to keep the first start in its wait while the second one is
    // tried. The first is begun directly, not through start(), which would drive it to its end.
    f.devices.appearsAtQuery = 5;
    Started waiting(f.controller.beginSession(SessionSource::ptt));
    start(f, SessionSource::wand);
    // The trace keeps the order of the attempts, so the list checks both the reasons and which
    // attempt got which.
    EXPECT_EQ(f.traceReasons().filter("REJECTED"),
              (QStringList{"beginSession REJECTED source=ptt reason=in-error-state",
                           "beginSession REJECTED source=ptt reason=already-active",
                           "beginSession REJECTED source=wand reason=start-in-flight"}));
    EXPECT_EQ(f.controller.uiState(), SessionUIState::preparing(SessionSource::ptt));
    // The rejected wand start did not read the selection either, so the rejection comes before
    // that step.
    EXPECT_EQ(f.selection.captures, 0);
}

// One set-up that must fail, with the message the user sees, the label sent to analytics and how
// often the selection was read by then. The keys and the model are given separately from the mode,
// so a row can supply what its mode does not use and rule that out as the cause.
struct CheckRow {
    const char* name;
    SessionSource source;
    bool signedIn;
    EngineMode mode;
    DictationOutputMode output;
    bool cleanUp;
    bool sttKey;
    bool llmKey;
    bool modelInstalled;
    QString message;
    QString label;
    // This is 1 just for the wand without clean-up, whose check comes after the selection is read.
    // The other wand rows fail before that and expect 0.
    int selectionCaptures;
};

// Where a row breaks more than one rule, its message shows which check comes first. With both keys
// missing, the speech key is named. The wand without clean-up also lacks the model key, yet is
// told about clean-up.
TEST(DictationStart, StopsAtTheFirstFailingCheckWithItsMessage) {
    const auto T = DictationOutputMode::translate;
    const auto D = DictationOutputMode::type;
    // The name comes from the model table, so the expected message follows a change of the display
    // name.
    const QString baseName = WhisperModel::byId(u"base")->displayName;
    const CheckRow rows[] = {
        {"signed out", SessionSource::wand, false, EngineMode::server, D, true, true, true, true,
         "Sign in to use Pelm", "not_signed_in", 0},
        {"wand on the device", SessionSource::wand, true, EngineMode::local, D, true, true, true, true,
         "Magic Wand needs Server mode (Settings)", "wand_needs_server", 0},
        {"translation on the device", SessionSource::ptt, true, EngineMode::local, T, true, true, true, true,
         "Translation needs Cloud or Your Keys mode", "translation_unsupported_mode", 0},
        {"translation without clean-up", SessionSource::handsFree, true, EngineMode::byok, T, false, true,
         true, true, "Turn on AI cleanup to translate (Settings)", "translation_needs_llm", 0},
        {"model missing", SessionSource::ptt, true, EngineMode::local, D, true, true, true, false,
         "Download the " + baseName + " model in Settings", "model_not_installed", 0},
        {"no speech key (and no model key)", SessionSource::ptt, true, EngineMode::byok, D, true, false,
         false, true, "Add your Cartesia key (Settings)", "byok_missing_stt_key", 0},
        {"no model key", SessionSource::ptt, true, EngineMode::byok, D, true, true, false, true,
         "Add your Anthropic key (Settings)", "byok_missing_llm_key", 0},
        {"wand without clean-up", SessionSource::wand, true, EngineMode::byok, D, false, true, false, true,
         "Magic Wand needs AI cleanup on (Settings)", "wand_needs_llm", 1},
    };
    // A new fixture for each row keeps keys, models and recorded errors of one row out of the
    // next.
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerFixture f;
        f.controller.setIsSignedIn(row.signedIn);
        StoredEngineSettings settings;
        settings.mode = row.mode;
        settings.outputMode = row.output;
        settings.byokLLMEnabled = row.cleanUp;
        settings.byokSTTProvider = BYOKSTTProvider::cartesia;
        settings.byokLLMProvider = BYOKLLMProvider::anthropic;
        settings.offlineModelId = QStringLiteral("no-such-model");  // checks "base" instead
        f.controller.setEngineSettings(settings);
        if (row.sttKey) {
            putKey(f, keychainAccount(BYOKSTTProvider::cartesia), "stt");
        }
        if (row.llmKey) {
            putKey(f, keychainAccount(BYOKLLMProvider::anthropic), "llm");
        }
        // The unknown model id falls back to "base", so this is the model that has to be there for
        // the local rows that expect a different error.
        if (row.modelInstalled) {
            installModel(f, "base");
        }
        start(f, row.source);

        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(row.message));
        EXPECT_EQ(f.analytics.errors, QStringList{row.label});
        EXPECT_EQ(f.analytics.started, 0);
        EXPECT_EQ(f.selection.captures, row.selectionCaptures);
        EXPECT_TRUE(f.engines.requests.empty());
        // The error was up for at most 100 ms of test time before this, so a full 2 s is sure to
        // clear it.
        f.clock.advance(2s);
        EXPECT_TRUE(f.controller.uiState().isIdle());
        start(f, SessionSource::ptt);  // the start is over: a new one is not "in flight"
        EXPECT_TRUE(f.traceReasons().filter("start-in-flight").isEmpty());
    }
}

// The answer counts only when the status is notDetermined. The other cases carry the opposite
// answer on purpose: denied with a yes still fails, authorized with a no still records, and
// neither asks the user.
TEST(DictationStart, ChecksTheMicrophonePermissionLast) {
    struct Case {
        MicrophoneAuthorization status;
        bool answer;
        // No message means that the dictation is expected to start.
        std::optional<QString> message;
        int requests;
    };
    for (const Case& c :
         {Case{MicrophoneAuthorization::denied, true, "Grant mic access in System Settings", 0},
          Case{MicrophoneAuthorization::restricted, true, "Grant mic access in System Settings", 0},
          Case{MicrophoneAuthorization::notDetermined, false, "Microphone access denied", 1},
          Case{MicrophoneAuthorization::notDetermined, true, std::nullopt, 1},
          Case{MicrophoneAuthorization::authorized, false, std::nullopt, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.status));
        ControllerFixture f;
        f.controller.setIsSignedIn(true);
        f.microphoneAccess.current = c.status;
        f.microphoneAccess.answer = c.answer;
        start(f, SessionSource::ptt);
        EXPECT_EQ(f.microphoneAccess.requests, c.requests);
        if (c.message) {
            EXPECT_EQ(f.controller.uiState(), SessionUIState::error(*c.message));
            EXPECT_EQ(f.analytics.errors, QStringList{"mic_permission"});
            EXPECT_FALSE(f.controller.micPermissionGranted());
        } else {
            EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::ptt));
            EXPECT_TRUE(f.controller.micPermissionGranted());
        }
    }
}

// The exact times matter here, so the clock is moved by hand. The start() helper could add another
// 100 ms after the end and blur the limits.
TEST(DictationStart, WaitsUpTo2sForAnInputDevice) {
    ControllerFixture appears;
    appears.controller.setIsSignedIn(true);
    appears.devices.appearsAtQuery = 3;  // at the third poll
    Started starting(appears.controller.beginSession(SessionSource::ptt));
    // The polls at 100 ms and 200 ms find nothing. The one at 300 ms finds the device, which makes
    // four queries with the one made at once.
    for (int poll = 1; poll <= 2; ++poll) {
        appears.clock.advance(100ms);
    }
    EXPECT_EQ(appears.controller.uiState(), SessionUIState::preparing(SessionSource::ptt));
    appears.clock.advance(100ms);
    runUntil([&] { return starting.done(); });
    EXPECT_EQ(appears.controller.uiState(), SessionUIState::recording(SessionSource::ptt));
    EXPECT_EQ(appears.devices.queries, 4);

    ControllerFixture never;
    never.controller.setIsSignedIn(true);
    never.devices.appearsAtQuery = std::nullopt;
    Started giving(never.controller.beginSession(SessionSource::ptt));
    // One millisecond short of the limit, 19 polls have run and the start must still be waiting.
    // The last millisecond brings the twentieth poll and the end.
    never.clock.advance(1999ms);
    EXPECT_FALSE(giving.done());
    never.clock.advance(1ms);
    runUntil([&] { return giving.done(); });
    EXPECT_EQ(never.devices.queries, 21);  // once at once, then 20 polls
    EXPECT_EQ(never.controller.uiState(), SessionUIState::error("No microphone — reconnect your headset"));
    EXPECT_EQ(never.analytics.errors, QStringList{"no_input_device"});
    // This error stays for 4 s, longer than the 2 s of the set-up errors. Both sides of the limit
    // are checked.
    never.clock.advance(3999ms);
    EXPECT_FALSE(never.controller.uiState().isIdle());
    never.clock.advance(1ms);
    EXPECT_TRUE(never.controller.uiState().isIdle());
}

TEST(DictationStart, AStopDuringTheDeviceWaitEndsTheStartAtIdle) {
    ControllerFixture f;
    f.controller.setIsSignedIn(true);
    // The device would be found at the tenth poll, after 1000 ms. The stop comes at 300 ms, so the
    // start cannot have gone on to record by then.
    f.devices.appearsAtQuery = 10;
    Started starting(f.controller.beginSession(SessionSource::ptt));
    f.clock.advance(300ms);
    f.stop();  // from the menu
    // One more poll interval passes so that the waiting start can come to its end. It is still far
    // from the moment the device appears.
    f.clock.advance(100ms);
    runUntil([&] { return starting.done(); });

    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_TRUE(f.analytics.errors.isEmpty());
    expectNothingStarted(f);
}

TEST(DictationStart, AStopWhileTheStartWaitsForTheUserEndsItAtIdle) {
    for (const bool duringPrompt : {false, true}) {
        SCOPED_TRACE(duringPrompt ? "microphone prompt" : "wand selection");
        ControllerFixture f;
        f.controller.setIsSignedIn(true);
        // The fake holds its answer back until this is completed, which pins the start at the
        // prompt or at the selection.
        auto hold = std::make_shared<Completion>();
        if (duringPrompt) {
            f.microphoneAccess.current = MicrophoneAuthorization::notDetermined;
            f.microphoneAccess.hold = hold;
        } else {
            f.selection.hold = hold;
        }
        // The source has to reach the step that is held: the wand reads the selection, while
        // push-to-talk goes on to the microphone prompt.
        Started starting(f.controller.beginSession(duringPrompt ? SessionSource::ptt : SessionSource::wand));
        testing::runFor(5ms);
        EXPECT_FALSE(starting.done());
        f.stop();  // from the menu
        // The answer arrives after the stop. A start that went on from here without looking for
        // the stop would open the microphone and show a recording.
        hold->complete();
        runUntil([&] { return starting.done(); });

        EXPECT_TRUE(f.controller.uiState().isIdle());
        EXPECT_TRUE(f.analytics.errors.isEmpty());
        expectNothingStarted(f);
    }
}

TEST(DictationStart, AStopWhileTheMicrophoneOpensEndsTheStartAtIdleWithTheMicrophoneClosed) {
    ControllerFixture f;
    f.controller.setIsSignedIn(true);
    f.microphone.onRecord = {};  // the sound server answers late, as with a Bluetooth headset
    Started starting(f.controller.beginSession(SessionSource::handsFree));
    // The fake counts as recording from the moment it is asked, before it is open, so this marks
    // the point where the start waits for the sound server.
    runUntil([&] { return f.microphone.isRecording(); });
    testing::runFor(5ms);
    EXPECT_FALSE(starting.done());
    // The stop runs to its end before the microphone opens, which makes the late opening below the
    // thing under test.
    testing::runTask(f.controller.stopFromMenuBar());
    f.microphone.open(MicrophoneSource{"mic", "Microphone", 16000, 1, 3});
    runUntil([&] { return starting.done(); });

    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_FALSE(f.controller.hasActiveSession());
    EXPECT_TRUE(f.analytics.errors.isEmpty());
    expectNothingStarted(f);
    // Nothing is left behind that could refuse the next start.
    f.microphone.onRecord = [](FakeMicrophone& mic) {
        // The microphone opens as soon as it is asked again, so the next start needs no help from
        // the test.
        mic.open(MicrophoneSource{"mic", "Microphone", 16000, 1, 3});
    };
    start(f, SessionSource::ptt);
    EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::ptt));
    f.stop();
}

TEST(DictationStart, ABusyMicrophoneEndsTheStartWithNothingRunning) {
    ControllerFixture f;
    f.controller.setIsSignedIn(true);
    // The fake's own reason is not what the user reads. The message and the "mic_busy" label come
    // from the controller.
    f.microphone.refuseToStartWith = "device busy";
    start(f, SessionSource::ptt);

    EXPECT_EQ(f.controller.uiState(), SessionUIState::error("Mic unavailable — is another app using it?"));
    EXPECT_EQ(f.analytics.errors, QStringList{"mic_busy"});
    expectNothingStarted(f);
}

TEST(DictationStart, HandsTheDictationToTheEngineOfItsMode) {
    ControllerFixture f;
    f.controller.setIsSignedIn(true);
    StoredEngineSettings settings;
    settings.outputMode = DictationOutputMode::translate;
    settings.translationLanguageCode = QStringLiteral("xx");  // not in the table: German
    settings.saveAudioRecordings = false;
    f.controller.setEngineSettings(settings);
    f.windows.front = FrontApplication{77, QStringLiteral("editor"), QStringLiteral("Editor")};
    start(f, SessionSource::handsFree);

    EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::handsFree));
    ASSERT_EQ(f.engines.requests.size(), 1U);
    EXPECT_EQ(f.engines.requests[0].targetLanguage, "German");
    // This dictation does not come from the wand, so no selection goes with it.
    EXPECT_TRUE(f.engines.requests[0].wandContext.isEmpty());
    EXPECT_EQ(f.analytics.started, 1);
    EXPECT_TRUE(f.microphone.isRecording());
    EXPECT_TRUE(f.traceReasons().contains("beginSession START source=handsFree"));
    EXPECT_TRUE(f.traceReasons().contains("session-input device=\"Built-in Microphone\""));

    // The count starts from zero here, so the 1 expected below belongs to this stop alone.
    f.engineLog.closeInputCalls = 0;
    f.controller.noteSessionAmplitude(0.5F);
    f.stop();
    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_EQ(f.engineLog.closeInputCalls, 1);
    EXPECT_FALSE(f.microphone.isRecording());
}

// The wand could not read what may be selected in the application: the instruction runs without it, and
// its result must not replace it there, nor the user's clipboard. It goes to no application and stays in
// the history, which names the application; the bubble says (and a screen reader speaks) where it is.
TEST(DictationStart, AWandResultOverASelectionItCouldNotReadStaysInTheHistoryAndIsTold) {
    // The run with a readable selection is the control: same application and same answer, but the
    // text is delivered.
    for (const bool unread : {false, true}) {
        SCOPED_TRACE(unread);
        ControllerFixture f;
        f.controller.setIsSignedIn(true);
        f.windows.front = FrontApplication{77, QStringLiteral("editor"), QStringLiteral("Editor")};
        f.selection.unread = unread;
        start(f, SessionSource::wand);
        ASSERT_EQ(f.engines.made.size(), 1U);
        // The engine's text arrives while the dictation still runs. It is in the history before
        // the stop, and the stop then decides where it goes.
        f.engines.made.back()->send(transcript::Final{QStringLiteral("Dear team")});
        runUntil([&] { return f.controller.history().size() == 1; });
        EXPECT_EQ(f.controller.history().at(0).appName, QString("Editor"));
        f.stop();
        if (unread) {
            EXPECT_TRUE(f.injected->texts.empty()) << "the answer went into the application";
            EXPECT_EQ(f.controller.uiState().kind(), SessionUIState::Kind::error);
            EXPECT_TRUE(f.controller.uiState().message().contains(QStringLiteral("History")))
                << f.controller.uiState().message().toStdString();
        } else {
            // Delivery may finish after the stop returns, so it is waited for. The snapshot must
            // carry pid 77, the application that was in front when the dictation started.
            runUntil([&] { return f.injected->texts.size() == 1; });
            EXPECT_EQ(f.injected->snapshots.at(0).pid(), 77);
            EXPECT_TRUE(f.controller.uiState().isIdle());
        }
    }
}

// Each request carries what its kind of dictation needs: the wand's has the selected text and no
// target language, the local one has the model and the place of its file.
TEST(DictationStart, TheWandTakesTheSelectionAndTheDeviceItsModel) {
    ControllerFixture wand;
    wand.controller.setIsSignedIn(true);
    wand.selection.text = QStringLiteral("make this formal");
    start(wand, SessionSource::wand);
    ASSERT_EQ(wand.engines.requests.size(), 1U);
    EXPECT_EQ(wand.engines.requests[0].wandContext, "make this formal");
    EXPECT_TRUE(wand.engines.requests[0].targetLanguage.isEmpty());

    ControllerFixture local;
    local.controller.setIsSignedIn(true);
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    // This id is in the table, so no fallback applies and the same model must be installed and
    // handed over.
    settings.offlineModelId = QStringLiteral("base.en");
    local.controller.setEngineSettings(settings);
    installModel(local, "base.en");
    start(local, SessionSource::ptt);
    ASSERT_EQ(local.engines.requests.size(), 1U);
    EXPECT_EQ(local.engines.requests[0].model->id, "base.en");
    EXPECT_EQ(local.engines.requests[0].modelURL, local.models.localURL(*WhisperModel::byId(u"base.en")));
}

}  // namespace
}  // namespace pelm
