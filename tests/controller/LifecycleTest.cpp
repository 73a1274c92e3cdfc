// Start-up, the hotkey loop, the gateway connection and its error, and a shutdown that never hangs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::installModel;
using testing::runTask;
using testing::runUntil;
using testing::ScriptedEngine;
using testing::Started;
using testing::storedSettings;

void storeSettings(ControllerFixture& f, const StoredEngineSettings& settings) {
    EngineSettingsStore writer(StorageLocation(f.dir()), "engine.json");
    runTask(writer.save(settings));
}

void signedInUser(ControllerFixture& f) {
    AuthToken token;
    token.idToken = QStringLiteral("id");
    token.userEmail = QStringLiteral("me@x");
    f.auth.cached = token;
}

// Moves the manual clock on by `step` while `running` waits, until it has ended.
void finishAdvancing(ControllerFixture& f, const Started& running, Clock::Duration step) {
    for (int turn = 0; turn < 200 && !running.done(); ++turn) {
        testing::runFor(1ms);
        if (!running.done()) {
            f.clock.advance(step);
        }
    }
    runUntil([&] { return running.done(); });
}

// Runs `task`, moving the manual clock on by `step` while it waits; the clock time it took.
Clock::Duration runAdvancing(ControllerFixture& f, QCoro::Task<> task, Clock::Duration step) {
    const Clock::TimePoint begin = f.clock.now();
    Started running(std::move(task));
    finishAdvancing(f, running, step);
    return f.clock.now() - begin;
}

TEST(Bootstrap, LoadsTheStoresAndFallsBackToAnInstalledModelInLocalModeOnly) {
    struct Case {
        const char* name;
        EngineMode mode;
        std::vector<const char*> installed;
        const char* expectedModel;
    };
    const std::vector<Case> cases{
        {"local, fallback", EngineMode::local, {"small.en", "small"}, "small"},
        {"local, none of the list", EngineMode::local, {"tiny"}, "base"},
        {"server keeps it", EngineMode::server, {"small"}, "base"},
        {"byok keeps it", EngineMode::byok, {"small"}, "base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        signedInUser(f);
        for (const char* id : c.installed) {
            installModel(f, id);
        }
        StoredEngineSettings settings;
        settings.mode = c.mode;
        storeSettings(f, settings);
        StoredBindings bindings;
        bindings.pttKeycode = 62;
        BindingStore bindingWriter(StorageLocation(f.dir()), "bindings.json");
        runTask(bindingWriter.save(bindings));
        runTask(f.keys.setSTTKey(QStringLiteral("key"), BYOKSTTProvider::elevenlabs));

        runTask(f.controller.bootstrap());
        EXPECT_TRUE(f.controller.authStateResolved());
        EXPECT_TRUE(f.controller.isSignedIn());
        EXPECT_EQ(f.controller.bindings(), bindings);
        EXPECT_TRUE(f.controller.byokHasSTTKey());
        EXPECT_EQ(f.controller.engineSettings().offlineModelId, QString::fromLatin1(c.expectedModel));
        EXPECT_EQ(storedSettings(f).offlineModelId, QString::fromLatin1(c.expectedModel));
        EXPECT_EQ(f.gateway.starts, c.mode == EngineMode::server ? 1 : 0);
        EXPECT_EQ(f.traceReasons().value(0), QStringLiteral("bootstrap-initial"));
    }
}

void pressHandsFree(ControllerFixture& f) {
    const ModifierMask flags = ModifierMask::control | ModifierMask::option;
    f.controller.hotkeyEngine().handle(InputEvent::keyDown(Keycode::d, flags, f.clock.now()));
    f.controller.hotkeyEngine().handle(InputEvent::keyUp(Keycode::d, flags, f.clock.now()));
}

// Holds the push-to-talk key for `held` (past the minimum, the engine's tick starts a dictation).
void holdPushToTalk(ControllerFixture& f, Clock::Duration held) {
    HotkeyEngine& keys = f.controller.hotkeyEngine();
    keys.handle(InputEvent::flagsChanged(ModifierMask::option, Keycode::rightOption, f.clock.now()));
    f.clock.advance(held);
    keys.advance(f.clock.now());
}

void letGoPushToTalk(ControllerFixture& f) {
    f.controller.hotkeyEngine().handle(
        InputEvent::flagsChanged(ModifierMask(), Keycode::rightOption, f.clock.now()));
}

// The first dictation of a burst, by push-to-talk (whose start may wait for the input device, its release
// queued behind it) or hands-free (stopped by the silence rule, or toggled off).
enum class First { pushToTalk, pushToTalkStartingSlowly, handsFreeEndedBySilence, handsFreeToggledOff };

// Dictates `first` up to its stop, which its peer does not answer yet; a start that waits for the input
// device is left waiting. The silence rule's stop, outside the loop, goes into `silenceStop`.
void beginFirstDictation(ControllerFixture& f, First first, std::optional<Started>& silenceStop) {
    f.engines.runsEndOnClose = false;
    const auto recording = [&] {
        return f.microphone.isRecording();
    };
    switch (first) {
        case First::pushToTalk:
            holdPushToTalk(f, 200ms);
            runUntil(recording);
            letGoPushToTalk(f);
            break;
        case First::pushToTalkStartingSlowly:
            // The input device shows up only later: the start waits for it, its release queued.
            f.devices.appearsAtQuery = 1000;
            holdPushToTalk(f, 200ms);
            runUntil([&] { return f.controller.uiState() == SessionUIState::preparing(SessionSource::ptt); });
            letGoPushToTalk(f);
            return;
        case First::handsFreeEndedBySilence:
            pressHandsFree(f);
            runUntil(recording);
            silenceStop.emplace(f.controller.endSession(StopCause::byItself));
            break;
        case First::handsFreeToggledOff:
            pressHandsFree(f);
            runUntil(recording);
            pressHandsFree(f);
            break;
    }
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
}

// The input device shows up at last: a first dictation that waited for it starts, and its queued release
// stops it.
void letTheInputDeviceAppear(ControllerFixture& f) {
    f.devices.appearsAtQuery = 0;
    for (int poll = 0; poll < 10 && f.engineLog.closeInputCalls == 0; ++poll) {
        f.clock.advance(SessionController::kDevicePoll);
        testing::runFor(2ms);
    }
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
}

TEST(HotkeyLoop, AStopQueuedBehindAStartParkedInTheDeviceWaitRunsAfterIt) {
    ControllerFixture f;
    signedInUser(f);
    runTask(f.controller.bootstrap());
    f.devices.appearsAtQuery = 3;  // the start waits for the input device

    pressHandsFree(f);  // start
    runUntil([&] { return f.controller.uiState() == SessionUIState::preparing(SessionSource::handsFree); });
    pressHandsFree(f);  // stop, queued behind the start
    testing::runFor(5ms);
    EXPECT_FALSE(f.controller.stopRequestedDuringStart());  // not handed to the stop yet

    for (int poll = 0; poll < 10 && !f.microphone.isRecording(); ++poll) {
        f.clock.advance(SessionController::kDevicePoll);
        testing::runFor(2ms);
    }
    // The start ran to the end, then the queued stop ended the dictation.
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
    EXPECT_EQ(f.engines.requests.size(), 1u);
    EXPECT_FALSE(f.microphone.isRecording());
    EXPECT_EQ(f.traceReasons().filter(QStringLiteral("hotkey-event: ")).size(), 2);
}

// Speaking in bursts: the next press comes while the dictation before still finishes (the peer takes its
// time over the stop), or while its start still waits (for the input device, on a slow machine). Each
// press held past the minimum records once, from its press on (the words it heard while the one before
// finished go first), and ends at its own release; a hands-free toggle while a hands-free dictation that
// stopped by itself finishes is that dictation's stop. The microphone is never left on.
TEST(HotkeyLoop, APressWhileTheDictationBeforeFinishesRecordsOnceFromItsPressAndEndsAtItsRelease) {
    enum class Second { pushToTalk, handsFreeOnAndOff, handsFreeToggle };
    struct Case {
        const char* name;
        First first;
        Second second;
        std::size_t dictations;
    };
    const std::vector<Case> cases{
        {"push-to-talk again, started while the first finishes", First::pushToTalk, Second::pushToTalk, 2},
        {"push-to-talk again while the first still starts", First::pushToTalkStartingSlowly,
         Second::pushToTalk, 2},
        {"hands-free on while the first finishes, then off", First::pushToTalk, Second::handsFreeOnAndOff, 2},
        {"push-to-talk while a dictation ended by silence finishes", First::handsFreeEndedBySilence,
         Second::pushToTalk, 2},
        {"hands-free toggle while a dictation ended by silence finishes: its stop",
         First::handsFreeEndedBySilence, Second::handsFreeToggle, 1},
        {"hands-free on again while the one toggled off finishes, then off", First::handsFreeToggledOff,
         Second::handsFreeOnAndOff, 2},
    };
    // Two frames of the user's first words.
    const std::vector<std::uint8_t> firstWords(1600, 0x40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        signedInUser(f);
        runTask(f.controller.bootstrap());
        const auto recording = [&] {
            return f.microphone.isRecording();
        };

        std::optional<Started> silenceStop;
        beginFirstDictation(f, c.first, silenceStop);

        // The second gesture, while the first's peer has not answered its stop.
        switch (c.second) {
            case Second::pushToTalk:
                holdPushToTalk(f, 200ms);
                break;
            case Second::handsFreeOnAndOff:
            case Second::handsFreeToggle:
                pressHandsFree(f);
                break;
        }
        testing::runFor(5ms);
        if (c.dictations == 2) {
            EXPECT_TRUE(recording()) << "the microphone is not open from the press on";
            if (!recording()) {
                continue;
            }
            f.microphone.deliver(firstWords);
        }
        testing::runFor(5ms);
        EXPECT_EQ(recording(), c.dictations == 2) << "the microphone before the second dictation starts";
        if (c.second == Second::handsFreeToggle) {
            EXPECT_EQ(f.controller.uiState().kind(), SessionUIState::Kind::finalizing)
                << "the bubble changed";
        }
        if (c.first == First::pushToTalkStartingSlowly) {
            letTheInputDeviceAppear(f);
        }
        f.engines.made.front()->release();  // the first's peer answers its stop at last
        if (c.dictations == 2) {
            runUntil([&] { return f.engines.requests.size() == 2 && recording(); });
            runUntil([&] { return f.engineLog.accepted.size() == 2; });
            EXPECT_EQ(f.engineLog.accepted.front().seq(), 1U) << "the first words are not sent first";
            // Its own release (or second toggle) ends it.
            if (c.second == Second::handsFreeOnAndOff) {
                pressHandsFree(f);
            } else {
                letGoPushToTalk(f);
            }
            runUntil([&] { return f.engineLog.closeInputCalls == 2; });
            f.engines.made.back()->release();
        }
        runUntil([&] { return f.analytics.ended.size() == c.dictations; });
        testing::runFor(20ms);
        EXPECT_FALSE(f.microphone.isRecording()) << "the microphone stayed on after the last release";
        EXPECT_FALSE(f.controller.hasActiveSession());
        EXPECT_EQ(f.engines.requests.size(), c.dictations);
        EXPECT_EQ(f.engineLog.accepted.size(), c.dictations == 2 ? 2U : 0U);
        EXPECT_EQ(f.traceReasons().filter(QStringLiteral("REJECTED")).size(), 0);
        EXPECT_TRUE(f.controller.uiState().isIdle());
        if (c.second == Second::handsFreeToggle) {
            pressHandsFree(f);  // the next toggle starts a dictation again
            runUntil([&] { return f.engines.requests.size() == 2 && recording(); });
        }
    }
}

// A press made while the dictation before is still under way (finishing, or still starting) and let go
// before that one has ended: what its microphone heard from the press to the release is its dictation,
// which goes through the engine once the one before has ended, its text typed after that one's. The bubble
// says listening while the key is held, then finishing until the last text. A press let go before the
// push-to-talk minimum gives nothing.
TEST(HotkeyLoop, APressLetGoBeforeItsTurnGivesItsTextWithWhatItHeardUntilItsRelease) {
    struct Case {
        const char* name;
        First first;
        int presses;         // held past the minimum, each let go before the first has ended
        bool tooShortPress;  // then one let go before the minimum
        SessionSource later = SessionSource::ptt;  // hands-free: each press is toggled on, then off
    };
    const std::vector<Case> cases{
        {"push-to-talk while the first finishes", First::pushToTalk, 1, false},
        {"push-to-talk while the first still starts", First::pushToTalkStartingSlowly, 1, false},
        {"push-to-talk while a dictation ended by silence finishes", First::handsFreeEndedBySilence, 1,
         false},
        {"two presses while the first finishes", First::pushToTalk, 2, false},
        {"hands-free on and off while the first finishes", First::pushToTalk, 1, false,
         SessionSource::handsFree},
        {"a press too short while the first finishes", First::pushToTalk, 0, true},
        {"a press, then one too short, while the first still starts", First::pushToTalkStartingSlowly, 1,
         true},
    };
    const auto textOf = [](int dictation) {
        return QStringLiteral("text %1").arg(dictation);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        signedInUser(f);
        runTask(f.controller.bootstrap());
        // The peer of that dictation answers its stop.
        const auto answer = [&](int dictation) {
            ScriptedEngine& engine = *f.engines.made.at(static_cast<std::size_t>(dictation));
            engine.eventsAtClose = {transcript::Final{textOf(dictation)}};
            engine.release();
        };

        std::optional<Started> silenceStop;
        beginFirstDictation(f, c.first, silenceStop);

        const int recordingsBefore = f.microphone.recordings();
        const bool handsFree = c.later == SessionSource::handsFree;
        for (int press = 1; press <= c.presses; ++press) {
            if (handsFree) {
                pressHandsFree(f);
            } else {
                holdPushToTalk(f, 200ms);
            }
            testing::runFor(5ms);
            EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(c.later))
                << "the bubble does not say listening while the key is held";
            EXPECT_TRUE(f.microphone.isRecording()) << "the microphone is not open from the press on";
            // Two frames of its words, then what the microphone hears after the release.
            f.microphone.deliver(std::vector<std::uint8_t>(1600, static_cast<std::uint8_t>(press)));
            if (handsFree) {
                pressHandsFree(f);
            } else {
                letGoPushToTalk(f);
            }
            f.microphone.deliver(std::vector<std::uint8_t>(800, 0xEE));
            testing::runFor(5ms);
            EXPECT_EQ(f.controller.uiState(), SessionUIState::finalizing()) << "after the release";
            EXPECT_FALSE(f.microphone.isRecording()) << "the microphone stayed on after the release";
        }
        if (c.tooShortPress) {
            holdPushToTalk(f, 50ms);
            letGoPushToTalk(f);
            testing::runFor(5ms);
        }
        EXPECT_EQ(f.microphone.recordings(), recordingsBefore + c.presses);

        std::vector<SessionUIState> shown;
        QObject::connect(&f.controller, &UiController::uiStateChanged,
                         [&] { shown.push_back(f.controller.uiState()); });
        if (c.first == First::pushToTalkStartingSlowly) {
            letTheInputDeviceAppear(f);
        }
        answer(0);
        for (int dictation = 1; dictation <= c.presses; ++dictation) {
            runUntil([&] { return f.engineLog.closeInputCalls == dictation + 1; });
            answer(dictation);
        }
        runUntil([&] { return f.analytics.ended.size() == static_cast<std::size_t>(c.presses + 1); });
        testing::runFor(20ms);

        QStringList texts;
        std::vector<int> heard;
        std::vector<int> said;
        for (int dictation = 0; dictation <= c.presses; ++dictation) {
            texts.append(textOf(dictation));
            if (dictation > 0) {
                said.insert(said.end(), {dictation, dictation});
            }
        }
        for (const AudioFrame& frame : f.engineLog.accepted) {
            heard.push_back(static_cast<std::uint8_t>(frame.pcm().at(0)));
        }
        EXPECT_EQ(f.injected->texts, texts);
        EXPECT_EQ(heard, said) << "each dictation has exactly the words of its press";
        EXPECT_EQ(f.engines.requests.size(), static_cast<std::size_t>(c.presses + 1));
        // From the releases to the last text the bubble says finishing, then it is idle.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), SessionUIState::idle());
        for (std::size_t index = 0; index + 1 < shown.size(); ++index) {
            EXPECT_EQ(shown[index], SessionUIState::finalizing()) << "state " << index;
        }
        EXPECT_FALSE(f.microphone.isRecording());
        EXPECT_FALSE(f.controller.hasActiveSession());
        EXPECT_EQ(f.traceReasons().filter(QStringLiteral("REJECTED")).size(), 0);
    }
}

TEST(GatewayError, IsClearedByALaterSuccessfulStartOrAModeChange) {
    ControllerFixture f;
    signedInUser(f);
    f.gateway.failStart = true;
    runTask(f.controller.bootstrap());
    const auto failed = SessionUIState::error(SessionController::kGatewayConnectFailed);
    EXPECT_EQ(f.controller.uiState(), failed);
    f.clock.advance(10s);  // no timer takes it away
    testing::runFor(5ms);
    EXPECT_EQ(f.controller.uiState(), failed);

    runTask(f.controller.setMode(EngineMode::local));  // a mode change
    EXPECT_TRUE(f.controller.uiState().isIdle());

    runTask(f.controller.setMode(EngineMode::server));  // retried, fails again
    EXPECT_EQ(f.controller.uiState(), failed);
    EXPECT_EQ(f.gateway.starts, 2);

    f.gateway.failStart = false;
    runTask(f.controller.setMode(EngineMode::server));  // a successful start
    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_TRUE(f.controller.gatewayStarted());
    runTask(f.controller.setMode(EngineMode::local));
    runTask(f.controller.setMode(EngineMode::server));
    EXPECT_EQ(f.gateway.starts, 3);  // started once, never again
}

TEST(Shutdown, ReturnsWithinItsBoundWithAHungEngineAndAGatewayThatNeverStops) {
    ControllerFixture f;
    signedInUser(f);
    runTask(f.controller.bootstrap());
    ASSERT_TRUE(f.controller.gatewayStarted());
    f.gateway.stopHangs = true;
    testing::ScriptedEngine& engine = f.record(SessionSource::handsFree);
    engine.runEndsOnClose = false;  // the run never returns

    const Clock::Duration took = runAdvancing(f, f.controller.shutdown(), 250ms);
    EXPECT_LE(took, SessionController::kShutdownLimit + 250ms);
    EXPECT_EQ(f.engineLog.cancelCalls, 1);
    EXPECT_EQ(f.gateway.stops, 1);
    EXPECT_FALSE(f.microphone.isRecording());
}

TEST(Shutdown, AQuitDuringAStopClosesTheInputOnceAndBothEndWithTheRun) {
    ControllerFixture f;
    signedInUser(f);
    runTask(f.controller.bootstrap());
    testing::ScriptedEngine& engine = f.record(SessionSource::handsFree);
    engine.runEndsOnClose = false;  // the engine is still finishing when the quit comes
    f.controller.noteSessionAmplitude(0.4F);

    Started stopping(f.controller.endSession());
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
    Started quitting(f.controller.shutdown());
    testing::runFor(5ms);
    engine.release();
    runUntil([&] { return stopping.done() && quitting.done(); });

    EXPECT_EQ(f.engineLog.closeInputCalls, 1);
    EXPECT_EQ(f.engineLog.cancelCalls, 0);
    EXPECT_EQ(f.gateway.stops, 1);
    EXPECT_EQ(f.analytics.ended.size(), 1U);
}

// A quit while the stop waits for the gateway's late answer: a text that comes within the shutdown's
// bound is recorded and typed into the focused field before the shutdown returns, for the program exits
// right after it. Typing key by key that begins before the bound is typed whole, its typing time added to
// the bound (never a fragment); an injection that would outlast the bound otherwise is given up on at it.
TEST(Shutdown, TypesALateFinalTextBeforeItReturnsWithinItsBound) {
    constexpr Clock::Duration waitsBeforeTyping = longestWaitBeforeTyping;
    struct Case {
        const char* name;
        Clock::Duration typingTakes;
        Clock::Duration keyByKey;        // what the strategy says its typing takes
        Clock::Duration characterEvery;  // set: the typing reports each character
        std::optional<Clock::Duration> stallsAfter;
        bool typed;
        Clock::Duration quitWithin;  // from the quit, which comes 3 s before the final text
    };
    const std::vector<Case> cases{
        {"a paste", 300ms, {}, {}, std::nullopt, true, SessionController::kShutdownLimit},
        {"a hung paste", 1min, {}, {}, std::nullopt, false, SessionController::kShutdownLimit},
        {"keys typed past the bound",
         4s,
         4s,
         {},
         std::nullopt,
         true,
         SessionController::kShutdownLimit + waitsBeforeTyping + 4s},
        {"keys typed at a busy machine's pace, slower than their own", 10s, 4s, 100ms, std::nullopt, true,
         3s + 10s},
        {"keys that stop going out", 1min, 4s, 100ms, 1s, false,
         SessionController::kShutdownLimit + waitsBeforeTyping + 4s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        signedInUser(f);
        runTask(f.controller.bootstrap());
        ScriptedEngine& engine = f.record(SessionSource::ptt, false, testing::editorFocus());
        engine.runEndsOnClose = false;
        engine.longestRun = 30s;  // the gateway's own bound on its answer after the stop
        f.controller.noteSessionAmplitude(0.4F);
        f.injected->clock = &f.clock;
        f.injected->takes = c.typingTakes;
        f.injected->typingTime = c.keyByKey;
        f.injected->characterEvery = c.characterEvery;
        f.injected->stallsAfter = c.stallsAfter;

        Started stopping(f.controller.endSession());
        runUntil([&] { return f.engineLog.closeInputCalls == 1; });
        f.clock.advance(13s);
        testing::runFor(5ms);
        const Clock::TimePoint quitAt = f.clock.now();
        Started quitting(f.controller.shutdown());
        testing::runFor(5ms);
        f.clock.advance(3s);
        engine.send(transcript::Final{QStringLiteral("said before the quit")});
        engine.release();
        finishAdvancing(f, quitting, 100ms);

        EXPECT_LE(f.clock.now() - quitAt, c.quitWithin + 200ms);
        EXPECT_EQ(f.injected->texts, QStringList{QStringLiteral("said before the quit")});
        EXPECT_EQ(f.injected->finished.size(), c.typed ? 1 : 0);
        EXPECT_EQ(f.engineLog.cancelCalls, 0);
        EXPECT_EQ(f.gateway.stops, 1);
        runUntil([&] { return f.controller.history().size() == 1; });
        EXPECT_EQ(f.controller.history().front().text, "said before the quit");
    }
}

// A controller destroyed with a dictation still running (a quit whose shutdown could not end it) ends
// the dictation's tasks with it: nothing of the dictation stays behind, though no event loop runs again.
TEST(Shutdown, ADestroyedControllerLeavesNothingOfARunningDictationBehind) {
    std::weak_ptr<AudioAccumulator> recording;
    {
        ControllerFixture f;
        f.record(SessionSource::handsFree, true);
        recording = f.recorder;
        f.recorder.reset();
        ASSERT_FALSE(recording.expired());  // held by the running dictation
    }
    EXPECT_TRUE(recording.expired());
}

TEST(Shutdown, WaitsForTheRunOfTheDictationBeforeStoppingTheGateway) {
    ControllerFixture f;
    signedInUser(f);
    runTask(f.controller.bootstrap());
    f.record(SessionSource::handsFree);  // its run ends when its input is closed

    runAdvancing(f, f.controller.shutdown(), 100ms);
    EXPECT_EQ(f.engineLog.closeInputCalls, 1);
    EXPECT_EQ(f.engineLog.cancelCalls, 0);
    EXPECT_EQ(f.gateway.stops, 1);
}

}  // namespace
}  // namespace pelm
