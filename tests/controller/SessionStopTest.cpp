// The end of a dictation and the error display, on a scripted engine and the manual clock.

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationEngines.h"
#include "SessionControllerHarness.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::runUntil;
using testing::ScriptedEngine;
using testing::Started;

// The tests compare whole error states, payload included, so these two texts must match the
// controller's messages character for character, dash included.
const QString kNoAudio = QStringLiteral("No audio detected — check your microphone input");
const QString kEngineFailed = QStringLiteral("Transcription failed — try again");

// A stop has two outcomes when no dictation is recording. With no start under way it changes
// nothing; with one under way it leaves a mark that the start can read later. Neither path traces,
// reports an ended session or leaves idle.
TEST(SessionStop, WithNothingRunningOnlyMarksAStartInProgress) {
    ControllerFixture f;
    f.stop();
    EXPECT_FALSE(f.controller.stopRequestedDuringStart());

    // The accessor hands out a reference, so the test can pretend that a start is running without
    // launching one.
    f.controller.startInFlight() = true;
    f.stop();
    EXPECT_TRUE(f.controller.stopRequestedDuringStart());
    EXPECT_TRUE(f.traceReasons().isEmpty());
    EXPECT_TRUE(f.analytics.ended.empty());
    EXPECT_TRUE(f.controller.uiState().isIdle());
}

// Follows one normal stop from end to end: the input is closed, the state passes through
// finalizing, the run's end is awaited, and then the meters are cleared and one session is
// reported.
TEST(SessionStop, ClosesTheCaptureSideWaitsForTheRunAndReports) {
    ControllerFixture f;
    ScriptedEngine& engine = f.record(SessionSource::handsFree);
    // Set on the engine before the stop and expected back from the controller as pacerDepthMs,
    // which shows that the value is read from the engine.
    engine.peakDepthMs = 125;
    f.controller.noteSessionAmplitude(0.3F);
    EXPECT_TRUE(f.controller.micLive());
    // The double space and the tab check the word count: a run of whitespace separates words once,
    // so this text counts as 3.
    engine.send(transcript::Final{QStringLiteral("one  two\tthree")});
    // The event is handled asynchronously. Waiting here makes sure the text arrived during
    // recording and not while the stop was finishing.
    runUntil([&] { return f.controller.finalText() == "one  two\tthree"; });
    // The manual clock moves by explicit advances, so the reported duration can be compared
    // exactly with 1500 ms.
    f.clock.advance(1500ms);

    // The observer is connected after recording began, so the list holds just the changes made by
    // the stop: finalizing, then idle.
    std::vector<SessionUIState> states;
    QObject::connect(&f.controller, &UiController::uiStateChanged,
                     [&] { states.push_back(f.controller.uiState()); });
    f.stop();

    EXPECT_EQ(f.engineLog.closeInputCalls, 1);
    EXPECT_EQ(states, (std::vector{SessionUIState::finalizing(), SessionUIState::idle()}));
    EXPECT_EQ(f.controller.pacerDepthMs(), 125);
    EXPECT_EQ(f.controller.amplitude(), 0.0F);
    EXPECT_FALSE(f.controller.micLive());
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.analytics.ended[0].mode, "server");
    EXPECT_EQ(f.analytics.ended[0].wordCount, 3);
    EXPECT_EQ(f.analytics.ended[0].durationMs, 1500);
    EXPECT_FALSE(f.analytics.ended[0].hadError);
    // The trace joins facts from different steps: the source given to record, the fact that a text
    // arrived, and the amplitude noted above.
    EXPECT_TRUE(f.traceReasons().contains("endSession source=handsFree injected=true peak=0.3"));
}

// One dictation for the no-audio decision. With `injected` set, the engine delivers a final text
// when its input is closed.
struct NoAudioCase {
    float peak;
    bool injected;
    std::chrono::milliseconds sincePress;
    bool noAudioError;
};

// The error needs three things together: a peak below 0.002, no text, and more than 800 ms. The
// first row has them all, and each later row changes one: 790 ms is too short, 0.002 is no longer
// silent, and a text arrived.
TEST(SessionStop, ShowsNoAudioForASilentDictationHeldLongerThan800Ms) {
    const NoAudioCase cases[] = {
        {0.0019F, false, 810ms, true},
        {0.0019F, false, 790ms, false},
        {0.002F, false, 810ms, false},
        {0.0019F, true, 810ms, false},
    };
    for (const NoAudioCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "peak " << c.peak << " injected " << c.injected << " after "
                                          << c.sincePress.count() << " ms");
        ControllerFixture f;
        ScriptedEngine& engine = f.record();
        f.controller.noteSessionAmplitude(c.peak);
        // The text comes during the stop itself, so the decision has to wait until the closing
        // events have been handled. Deciding at the moment of release would report no audio for
        // this row.
        if (c.injected) {
            engine.eventsAtClose.push_back(transcript::Final{QStringLiteral("hello")});
        }
        f.clock.advance(c.sincePress);  // the time counts until the stop's decision, not the release
        f.stop();

        if (c.noAudioError) {
            EXPECT_EQ(f.controller.uiState(), SessionUIState::error(kNoAudio));
            EXPECT_EQ(f.analytics.errors, QStringList{"no_audio"});
            EXPECT_TRUE(f.analytics.ended.at(0).hadError);
            // Brackets the display time: the error is still there after 4.9 s and gone after 5.1
            // s.
            f.clock.advance(4900ms);
            EXPECT_EQ(f.controller.uiState(), SessionUIState::error(kNoAudio));
            f.clock.advance(200ms);
        } else {
            EXPECT_TRUE(f.analytics.errors.isEmpty());
        }
        // Shared by both branches. Rows without the error must be idle straight after the stop,
        // with no further clock movement.
        EXPECT_TRUE(f.controller.uiState().isIdle());
    }
}

// While a stop waits for the engine, something else may change the state. The stop may go to idle
// only if the state is still its own, yet the ended session is reported in either case.
TEST(SessionStop, LeavesAStateSetWhileItWaitedAndStillReports) {
    ControllerFixture f;
    ScriptedEngine& engine = f.record();
    // Keeps the run open after the input is closed, so endSession stays suspended until release()
    // is called.
    engine.runEndsOnClose = false;
    Started stopping(f.controller.endSession());
    // Waiting for the close proves that the stop has reached its wait before the state is replaced
    // underneath it.
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
    f.controller.setUiState(SessionUIState::preparing(SessionSource::wand));
    engine.release();
    runUntil([&] { return stopping.done(); });

    EXPECT_EQ(f.controller.uiState(), SessionUIState::preparing(SessionSource::wand));
    EXPECT_EQ(f.analytics.ended.size(), 1U);
}

// Two stops overlap while the run is still open. The second returns without waiting and leaves the
// state at finalizing; closing, tracing and reporting happen once, through the first.
TEST(SessionStop, ASecondStopOfTheSameDictationLeavesItToTheFirst) {
    ControllerFixture f;
    ScriptedEngine& engine = f.record();
    engine.runEndsOnClose = false;
    // Nothing was said in this dictation, so its length stays well under the 800 ms limit. A
    // longer one would end in the no-audio error instead of idle.
    f.clock.advance(100ms);

    Started first(f.controller.endSession());
    runUntil([&] { return f.engineLog.closeInputCalls == 1; });
    Started second(f.controller.endSession());  // the menu, the watchdog or end of speech at the same time
    runUntil([&] { return second.done(); });
    EXPECT_FALSE(first.done());
    EXPECT_EQ(f.controller.uiState(), SessionUIState::finalizing());

    engine.release();
    runUntil([&] { return first.done(); });
    EXPECT_EQ(f.engineLog.closeInputCalls, 1);
    EXPECT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.traceReasons().filter("endSession").size(), 1);
    EXPECT_TRUE(f.controller.uiState().isIdle());
}

// How long the application's own engine of `mode` may take after its input is closed, by its limits.
Clock::Duration longestRunOfTheEngine(EngineMode mode) {
    testing::ApplicationEngines engines;
    EngineRequest request;
    request.settings.mode = mode;
    // Only a duration leaves this function, so the engine and its factory can be destroyed on
    // return.
    return engines.factory.make(request)->longestRunAfterInput();
}

// A run that does not end must not hold the controller in finalizing. After the engine's own limit
// plus a margin the stop cancels the run and shows the failure, whatever the kind of engine.
TEST(SessionStop, GivesUpOnARunThatOverstaysItsEnginesOwnLimitsAndCancelsIt) {
    for (const SessionEngine::Kind kind :
         {SessionEngine::Kind::cloud, SessionEngine::Kind::byok, SessionEngine::Kind::offline}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ControllerFixture f;
        ScriptedEngine& engine = f.record(SessionSource::ptt, false, testing::editorFocus(), kind);
        engine.runEnd = ScriptedEngine::RunEnd::never;
        engine.longestRun = 40s;
        // A peak of 0.4 rules out the no-audio error, which this long dictation without text would
        // otherwise qualify for.
        f.controller.noteSessionAmplitude(0.4F);

        Started stopping(f.controller.endSession());
        runUntil([&] { return f.engineLog.closeInputCalls == 1; });
        // The limit is 40 s plus kRunWaitMargin after the input was closed. This stops 10 ms short
        // of it, where nothing may be cancelled yet; the next advance of 20 ms lands 10 ms past
        // it.
        f.clock.advance(40s + SessionEngine::kRunWaitMargin - 10ms);
        EXPECT_FALSE(stopping.done());
        EXPECT_EQ(f.engineLog.cancelCalls, 0);
        f.clock.advance(20ms);
        runUntil([&] { return stopping.done(); });

        EXPECT_EQ(f.engineLog.cancelCalls, 1);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(kEngineFailed));
        EXPECT_EQ(f.analytics.errors, QStringList{"engine_failed"});
        // This failure is gone after 2 s, sooner than the no-audio message, which lasts about 5 s.
        f.clock.advance(2s);
        EXPECT_TRUE(f.controller.uiState().isIdle());
    }
}

// The counterpart of giving up: a slow answer inside the limit must still be delivered, without an
// error or a cancel.
TEST(SessionStop, DeliversATextThatComesLateButWithinItsEnginesOwnLimits) {
    struct Case {
        const char* name;
        EngineMode mode;
        SessionEngine::Kind kind;
        std::chrono::seconds answersAfter;
    };
    // A slow gateway clean-up or translation; a slow language model behind the user's own key.
    for (const Case& c : {Case{"cloud", EngineMode::server, SessionEngine::Kind::cloud, 16s},
                          Case{"own key", EngineMode::byok, SessionEngine::Kind::byok, 50s}}) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        ScriptedEngine& engine = f.record(SessionSource::ptt, true, testing::editorFocus(), c.kind);
        engine.runEndsOnClose = false;
        // The scripted engine borrows the limit of the application's engine for this mode.
        // Lowering that limit so far that 16 s or 50 s no longer fits makes this test fail.
        engine.longestRun = longestRunOfTheEngine(c.mode);
        f.controller.noteSessionAmplitude(0.4F);

        Started stopping(f.controller.endSession());
        runUntil([&] { return f.engineLog.closeInputCalls == 1; });
        f.clock.advance(c.answersAfter);
        // Lets the event loop run before the text is sent, so that a timeout that had already
        // expired would take effect and be noticed.
        testing::runFor(5ms);
        // The text is sent before the run is released, so it is already queued when the stop sees
        // the run end.
        engine.send(transcript::Final{QStringLiteral("slow but sure")});
        engine.release();
        runUntil([&] { return stopping.done(); });

        EXPECT_TRUE(f.controller.uiState().isIdle()) << describe(f.controller.uiState()).toStdString();
        EXPECT_EQ(f.controller.finalText(), "slow but sure");
        EXPECT_TRUE(f.analytics.errors.isEmpty());
        EXPECT_EQ(f.engineLog.cancelCalls, 0);
        // Insertion and the history entry may complete after the stop has returned, so they are
        // awaited separately.
        runUntil([&] { return f.injected->texts.size() == 1 && f.controller.history().size() == 1; });
        EXPECT_EQ(f.controller.history().front().text, "slow but sure");
    }
}

// The end of the run can overtake events still in the queue. The stop has to handle those before
// it judges the result, or the last words would be lost.
TEST(SessionStop, HandlesTheFinalTextTheEngineQueuedAsItsRunReturned) {
    ControllerFixture f;
    ScriptedEngine& engine = f.record();
    // The run returns while closeInput is still executing, which is the tightest order of the two.
    engine.runEndsInsideCloseInput = true;
    engine.eventsAtClose = {transcript::Interim{QStringLiteral("hel"), 1},
                            transcript::Final{QStringLiteral("hello")},
                            transcript::Final{QStringLiteral("hello again")}};
    f.clock.advance(2s);  // long and silent: a lost final would read as no audio
    f.stop();

    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_EQ(f.controller.finalText(), "hello again");
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    // The count is taken from the last final, "hello again", and not from the first one or the sum
    // of both.
    EXPECT_EQ(f.analytics.ended[0].wordCount, 2);
    runUntil([&] { return f.injected->texts.size() == 1 && f.controller.history().size() == 1; });
    // Two finals arrived but one text is inserted, the first. The later one still replaces
    // finalText.
    EXPECT_EQ(f.injected->texts, QStringList{"hello"});
}

// A failure's message is chosen once: the engine's own words when it said why, shown once and never
// replaced by "Transcription failed" (a screen reader would speak both), else "Transcription failed".
TEST(SessionStop, AFailedDictationEndsOnTheEnginesOwnErrorShownOnceElseOnTranscriptionFailed) {
    struct Case {
        const char* name;
        ScriptedEngine::RunEnd runEnd;
        std::vector<TranscriptEvent> whileRecording;
        std::vector<TranscriptEvent> whileFinalizing;
        std::optional<QString> expectedError;  // none: idle
    };
    // One error value serves several rows, so that its message can be compared with what the
    // controller displays.
    const transcript::ServerError gaveUp{"upstreamUnavailable", "gave up"};
    // The rows fix the precedence. A text wins over an earlier error and over a run that throws.
    // Without a text, the engine's own message wins over the generic one. A blank text with a
    // normal end is neither a failure nor silence, since the peak noted below is 0.5.
    const Case cases[] = {
        {"run throws", ScriptedEngine::RunEnd::throws, {}, {}, kEngineFailed},
        {"run throws after the text",
         ScriptedEngine::RunEnd::throws,
         {transcript::Final{"done"}},
         {},
         std::nullopt},
        {"error while recording stays shown", ScriptedEngine::RunEnd::returns, {gaveUp}, {}, gaveUp.message},
        {"error while recording, the run throws",
         ScriptedEngine::RunEnd::throws,
         {gaveUp},
         {},
         gaveUp.message},
        {"error while finalizing stays shown", ScriptedEngine::RunEnd::returns, {}, {gaveUp}, gaveUp.message},
        {"error, then text",
         ScriptedEngine::RunEnd::returns,
         {gaveUp},
         {transcript::Final{"text"}},
         std::nullopt},
        {"blank text only", ScriptedEngine::RunEnd::returns, {}, {transcript::Final{" "}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        ScriptedEngine& engine = f.record();
        engine.runEnd = c.runEnd;
        engine.eventsAtClose = c.whileFinalizing;
        std::vector<SessionUIState> shown;
        // Records each state change, so that an error announced twice or replaced later shows up
        // even if the final state is right.
        QObject::connect(&f.controller, &UiController::uiStateChanged,
                         [&] { shown.push_back(f.controller.uiState()); });
        f.controller.noteSessionAmplitude(0.5F);
        for (const auto& event : c.whileRecording) {
            engine.send(event);
        }
        // The trace gains one "stream-msg" entry for each handled event. Waiting for that number
        // ensures that the events count as arriving during recording; rows without events pass at
        // once.
        const auto handled = static_cast<qsizetype>(c.whileRecording.size());
        runUntil([&] { return f.traceReasons().filter("stream-msg").size() == handled; });
        f.stop();

        if (c.expectedError) {
            EXPECT_EQ(f.controller.uiState(), SessionUIState::error(*c.expectedError));
            EXPECT_EQ(std::count(shown.begin(), shown.end(), SessionUIState::error(*c.expectedError)), 1)
                << "the failure was shown more than once";
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), SessionUIState::error(*c.expectedError)) << "the failure was replaced";
        } else {
            EXPECT_TRUE(f.controller.uiState().isIdle()) << describe(f.controller.uiState()).toStdString();
        }
        // An empty optional compares unequal to a string, so this also demands that
        // "engine_failed" is absent when the row ends idle or on the engine's own message.
        EXPECT_EQ(f.analytics.errors.contains("engine_failed"), c.expectedError == kEngineFailed);
    }
}

// The second error is set at 1 s for 5 s, so it must last until 6 s. The checks fall at 2.5 s,
// after the first error's end, then at 5.9 s and at 6.1 s.
TEST(ErrorDisplay, ANewerErrorOutlivesTheOlderOnesTimer) {
    ControllerFixture f;
    f.controller.setError("first", 2s, QStringLiteral("mic_busy"));
    f.clock.advance(1s);
    f.controller.setError("second", 5s, std::nullopt);
    f.clock.advance(1500ms);  // past the first one's end
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error("second"));
    f.clock.advance(3400ms);
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error("second"));
    f.clock.advance(200ms);
    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_EQ(f.analytics.errors, QStringList{"mic_busy"});  // an error without a label is not counted
}

// The error's timer is due at 2 s, but by then the state is finalizing. The expiry must leave that
// alone, or an old message could cut a running stop short.
TEST(ErrorDisplay, TheTimerClearsOnlyAnErrorState) {
    ControllerFixture f;
    f.controller.setError("shown", 2s, std::nullopt);
    f.controller.setUiState(SessionUIState::finalizing());
    f.clock.advance(3s);
    EXPECT_EQ(f.controller.uiState(), SessionUIState::finalizing());
}

}  // namespace
}  // namespace pelm
