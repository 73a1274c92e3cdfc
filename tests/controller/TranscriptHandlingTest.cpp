// What the controller does with each engine event: the live texts, the history entry and the injection
// (each once per dictation), the error display, the hands-free stop at the end of speech, and the trace.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::runUntil;
using testing::ScriptedEngine;

// Calls ingest directly, with no engine running, so each event's line is in the trace as soon as
// the call returns. The quote inside Hel"lo comes out escaped as \", numbers and booleans stand
// bare, and sessionStarted, which has no fields, is written without parentheses.
TEST(TranscriptEvents, WriteEachEventToTheTraceInItsGenericForm) {
    ControllerFixture f;
    f.controller.resetDictation({});
    f.controller.ingest(transcript::Interim{QStringLiteral("Hel\"lo"), 2}, SessionSource::ptt);
    f.controller.ingest(transcript::Event{QStringLiteral("RECONNECTING"), QStringLiteral("attempt 1")},
                        SessionSource::ptt);
    f.controller.ingest(transcript::LlmChunk{QStringLiteral("a"), false, QStringLiteral("a")},
                        SessionSource::ptt);
    f.controller.ingest(transcript::SessionStarted{}, SessionSource::ptt);

    EXPECT_EQ(f.traceReasons(), (QStringList{
                                    R"(stream-msg: interim(text: "Hel\"lo", stability: 2))",
                                    R"(stream-msg: event(type: "RECONNECTING", details: "attempt 1"))",
                                    R"(stream-msg: llmChunk(text: "a", isFinal: false, fullText: "a"))",
                                    "stream-msg: sessionStarted",
                                }));
}

// Each case starts from a new controller that already shows "old interim" and "old final", so a
// text that an event must leave alone can be told from one that it cleared.
TEST(TranscriptEvents, UpdateTheLiveTexts) {
    struct Case {
        const char* name;
        TranscriptEvent event;
        QString interimAfter;
        QString finalAfter;
    };
    // A final replaces the final text exactly as it came, even when blank, and empties the interim
    // text. A chunk counts only when its isFinal is true, and then its fullText ("Cleaned up.") is
    // shown, not its own piece "x"; the interim text stays.
    const Case cases[] = {
        {"interim", transcript::Interim{"new words", 0}, "new words", "old final"},
        {"final", transcript::Final{"said"}, "", "said"},
        {"blank final", transcript::Final{" \n "}, "", " \n "},
        {"final chunk", transcript::LlmChunk{"x", true, "Cleaned up."}, "old interim", "Cleaned up."},
        {"partial chunk", transcript::LlmChunk{"x", false, "Clea"}, "old interim", "old final"},
        {"event", transcript::Event{"LLM_PROCESSING", ""}, "old interim", "old final"},
        {"session started", transcript::SessionStarted{}, "old interim", "old final"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        f.controller.resetDictation({});
        // The final has to go in first. A final empties the interim text, so in the other order
        // "old interim" would be gone before the event under test arrives.
        f.controller.ingest(transcript::Final{QStringLiteral("old final")}, SessionSource::ptt);
        f.controller.ingest(transcript::Interim{QStringLiteral("old interim"), 0}, SessionSource::ptt);
        f.controller.ingest(c.event, SessionSource::ptt);
        EXPECT_EQ(f.controller.interimText(), c.interimAfter);
        EXPECT_EQ(f.controller.finalText(), c.finalAfter);
    }
}

// The analytics label is "gateway_" followed by the code, so an empty code leaves just the prefix,
// and the message on display is the same with or without a code.
TEST(TranscriptEvents, ShowTheFirstServerErrorsMessageForTwoSecondsWithItsLabel) {
    struct Case {
        QString code;
        QString shown;
        QString label;
    };
    // The message alone, in its words: the code is the service's, for the analytics. A later error of the
    // same dictation leaves the first shown.
    for (const Case& c :
         {Case{"rateLimited", "Slow down", "gateway_rateLimited"}, Case{"", "Slow down", "gateway_"}}) {
        ControllerFixture f;
        f.controller.resetDictation({});
        f.controller.ingest(transcript::ServerError{c.code, QStringLiteral("Slow down")}, SessionSource::ptt);
        // The second error must change neither the display nor the analytics: the checks below
        // still expect "Slow down" and a list with one label.
        f.controller.ingest(transcript::ServerError{c.code, QStringLiteral("Later")}, SessionSource::ptt);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(c.shown));
        EXPECT_EQ(f.analytics.errors, QStringList{c.label});
        // The two steps stand on either side of the limit: after 1990 ms the error is still shown,
        // and after 20 ms more, at 2010 ms, the state is idle. The clock is moved by hand, so the
        // test does not wait two seconds.
        f.clock.advance(1990ms);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(c.shown));
        f.clock.advance(20ms);
        EXPECT_TRUE(f.controller.uiState().isIdle());
    }
}

// Three conditions have to hold together for the stop: the source is hands-free, the state is
// still recording, and the type contains one of the two end names. The cases each break one
// condition, or vary the name.
TEST(TranscriptEvents, EndOfSpeechStopsOnlyAHandsFreeDictationThatIsRecording) {
    struct Case {
        const char* name;
        SessionSource source;
        QString type;
        std::optional<SessionUIState> stateAtEvent;  // none: recording, as the start left it
        bool stops;
    };
    // The name may stand inside a longer one, so X_ENDPOINT_END stops the dictation, but the case
    // of the letters counts, so endpoint_end does not.
    const Case cases[] = {
        {"hands-free, gateway name", SessionSource::handsFree, "ENDPOINT_END", std::nullopt, true},
        {"hands-free, cloud engine name", SessionSource::handsFree, "endpointEnd", std::nullopt, true},
        {"hands-free, name inside", SessionSource::handsFree, "X_ENDPOINT_END", std::nullopt, true},
        {"hands-free, other case", SessionSource::handsFree, "endpoint_end", std::nullopt, false},
        {"hands-free, start of speech", SessionSource::handsFree, "ENDPOINT_START", std::nullopt, false},
        {"push-to-talk", SessionSource::ptt, "ENDPOINT_END", std::nullopt, false},
        {"wand", SessionSource::wand, "endpointEnd", std::nullopt, false},
        {"hands-free, preparing", SessionSource::handsFree, "ENDPOINT_END",
         SessionUIState::preparing(SessionSource::handsFree), false},
        {"hands-free, error shown", SessionSource::handsFree, "ENDPOINT_END", SessionUIState::error("x"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        ScriptedEngine& engine = f.record(c.source);
        // No text arrives in this dictation. The level of 0.5 stands for sound that was heard, so
        // that the stop can end in the idle state expected below and not in a "no audio" error.
        f.controller.noteSessionAmplitude(0.5F);
        if (c.stateAtEvent) {
            // Replaces the recording state after the start, while the engine goes on running, so
            // only the displayed state differs from the cases that stop.
            f.controller.setUiState(*c.stateAtEvent);
        }
        engine.send(transcript::Event{c.type, QString()});
        // Waits until the event has been traced. Without this the cases that expect no stop would
        // pass simply because the event had not been handled yet.
        runUntil([&] { return !f.traceReasons().filter("stream-msg: event").isEmpty(); });
        if (c.stops) {
            // The stop goes on after the event has been handled; the entry in the analytics marks
            // that it is through, and only then are the input and the state checked.
            runUntil([&] { return f.analytics.ended.size() == 1; });
            EXPECT_EQ(f.engineLog.closeInputCalls, 1);
            EXPECT_TRUE(f.controller.uiState().isIdle());
        } else {
            // There is nothing to wait for when nothing should happen, so the event loop gets 20
            // ms in which a wrong stop would show itself.
            testing::runFor(20ms);
            EXPECT_EQ(f.engineLog.closeInputCalls, 0);
            EXPECT_TRUE(f.analytics.ended.empty());
        }
    }
}

// The blank final does not use up the single chance: "Hello world" comes second and is still the
// one recorded and injected. What follows it, a final or a finished chunk, changes the live text
// only.
TEST(TranscriptEvents, TheFirstNonBlankFinalIsRecordedAndInjectedOnce) {
    ControllerFixture f;
    ScriptedEngine& engine = f.record(SessionSource::wand);
    engine.send(transcript::Final{QStringLiteral(" \n\t")});
    engine.send(transcript::Final{QStringLiteral("  Hello world \n")});
    engine.send(transcript::Final{QStringLiteral(" second ")});
    engine.send(transcript::LlmChunk{QStringLiteral("x"), true, QStringLiteral("third")});
    // The live text follows every final, so "third" shows that all four events have been handled
    // and that the later ones had their chance to cause a second injection.
    runUntil([&] { return f.controller.finalText() == "third"; });
    // The history entry and the injection are completed separately from the live text, so both are
    // waited for before anything is compared.
    runUntil([&] {
        return f.controller.history().size() == 1 && f.controller.lastInjectionStrategy() == "paste";
    });

    // The injector gets the text without the white space around it, while the history entry below
    // keeps it as the engine sent it, "  Hello world \n".
    EXPECT_EQ(f.injected->texts, QStringList{"Hello world"});
    EXPECT_EQ(f.injected->snapshots.at(0).pid(), 4242);
    const HistoryEntry& entry = f.controller.history().at(0);
    EXPECT_EQ(entry.text, "  Hello world \n");
    EXPECT_EQ(entry.source, "wand");
    EXPECT_EQ(entry.appName, QString("Editor"));
    // This dictation did not ask for its recording to be saved, so the entry names no audio file.
    EXPECT_EQ(entry.audioFilename, std::nullopt);
    EXPECT_EQ(f.controller.lastInjectedInto(), "Editor");

    // The injection's own end may come before or after the later finals are handled.
    QStringList injections = f.traceReasons().filter(QRegularExpression("^inject-"));
    // The start line has to come first in either order of events, so it is taken off the list and
    // compared by itself. Its textLen of 11 counts the trimmed text: 5 + 1 + 5.
    ASSERT_FALSE(injections.isEmpty());
    EXPECT_EQ(
        injections.takeFirst(),
        "inject-start app=Editor pid=4242 axSettable=true hasAXRef=true textLen=11 preview=\"Hello world\"");
    // Sorting makes the comparison independent of when the injection ended. The blank final has no
    // line here at all: it is passed over without a skip being traced.
    injections.sort();
    EXPECT_EQ(injections, (QStringList{
                              "inject-ok strategy=paste fallbacks=",
                              "inject-skip dup text=\"second\"",
                              "inject-skip dup text=\"third\"",
                          }));
}

// Both finals come only when the engine closes, so this also covers text that arrives during the
// stop. The blank one makes no history entry, which leaves "kept text" as the single one.
TEST(TranscriptEvents, WithInjectionOffTheTextIsStillRecorded) {
    ControllerFixture f(/*injectionEnabled=*/false);
    ScriptedEngine& engine = f.record();
    engine.eventsAtClose = {transcript::Final{QStringLiteral("  ")},
                            transcript::Final{QStringLiteral("kept text")}};
    // Gives the dictation a length of two seconds without any amplitude having been reported,
    // which is the low level that the last check is about.
    f.clock.advance(2s);
    f.stop();
    runUntil([&] { return f.controller.history().size() == 1; });

    EXPECT_TRUE(f.injected->texts.isEmpty());
    EXPECT_EQ(f.controller.history().at(0).text, "kept text");
    // With injection off, each final is traced as it came, with its spaces, and a blank one gets
    // its line too. With injection on, a blank final leaves no line.
    EXPECT_EQ(f.traceReasons().filter(QRegularExpression("^inject-")),
              (QStringList{"inject-skip disabled text=\"  \"", "inject-skip disabled text=\"kept text\""}));
    // The text arrived, so the microphone worked although its level stayed low: no "no audio" error.
    EXPECT_TRUE(f.controller.uiState().isIdle());
}

// Lengths are counted in characters as a reader sees them, not in UTF-16 units, so the preview
// cannot cut an emoji apart.
TEST(TranscriptEvents, ThePreviewHoldsTheFirst40UserCharacters) {
    ControllerFixture f;
    f.controller.resetDictation({});
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    // The family is one visible character made of three emoji and two joiners. After 39 letters it
    // is the 40th and last in the preview; ë, é, the flag and z are 41 to 44, which gives the
    // textLen of 44. Counted in UTF-16 units, the limit would fall inside the family.
    const QString text = QString(39, QLatin1Char('a')) + family + QString::fromUtf8("ëé🇩🇪z");
    f.controller.ingest(transcript::Final{text}, SessionSource::ptt);
    runUntil([&] { return f.injected->texts.size() == 1; });

    EXPECT_EQ(f.injected->texts.at(0), text);  // injected whole
    const QStringList starts = f.traceReasons().filter("inject-start");
    ASSERT_EQ(starts.size(), 1);
    // The dictation was reset without a focus, so the trace has nil, 0 and false for the target,
    // and the injection is still tried.
    EXPECT_EQ(starts[0], "inject-start app=nil pid=0 axSettable=false hasAXRef=false textLen=44 preview=\"" +
                             QString(39, QLatin1Char('a')) + family + "\"");
    // The name of the target is set after the injector has received the text, so it needs a wait
    // of its own. Without a known application it reads "(unknown)".
    runUntil([&] { return !f.controller.lastInjectedInto().isEmpty(); });
    EXPECT_EQ(f.controller.lastInjectedInto(), "(unknown)");
}

// The single chance is used up by the attempt, not by its success: after a failure the next final
// is still turned away as a duplicate.
TEST(TranscriptEvents, AFailedInjectionIsTracedAndNotRetried) {
    ControllerFixture f;
    f.injected->fail = true;
    f.controller.resetDictation({.source = SessionSource::ptt,
                                 .focus = testing::editorFocus(),
                                 .pressInstant = std::nullopt,
                                 .analyticsMode = {}});
    f.controller.ingest(transcript::Final{QStringLiteral("first")}, SessionSource::ptt);
    // The failure has to be complete before the second final comes, so that the test covers an
    // attempt that is over and not one still under way.
    runUntil([&] { return !f.traceReasons().filter("inject-FAILED").isEmpty(); });
    f.controller.ingest(transcript::Final{QStringLiteral("second")}, SessionSource::ptt);

    EXPECT_EQ(f.injected->texts, QStringList{"first"});
    // A strategy is named only for an injection that worked, so it stays empty here.
    EXPECT_TRUE(f.controller.lastInjectionStrategy().isEmpty());
    EXPECT_TRUE(f.traceReasons().filter("inject-FAILED: ")[0].contains("no target"));
    // No event loop runs between the second ingest and this check: the duplicate is turned away
    // and traced within the call itself.
    EXPECT_TRUE(f.traceReasons().contains("inject-skip dup text=\"second\""));
}

// A text that could not reach its application is told: the bubble shows (and a screen reader speaks) why,
// and the history keeps the text. Any other failure is told too.
TEST(TranscriptEvents, ATextThatDidNotArriveIsToldInTheBubbleAndKeptInTheHistory) {
    // The two failures differ in what the bubble says: a withheld text shows the injector's own
    // reason word for word, any other failure a general sentence that points to the history.
    for (const bool withheld : {true, false}) {
        SCOPED_TRACE(withheld ? "withheld" : "every way failed");
        ControllerFixture f;
        if (withheld) {
            f.injected->withholds = QStringLiteral("Window left — text in History");
        } else {
            f.injected->fail = true;
        }
        ScriptedEngine& engine = f.record(SessionSource::ptt);
        // The text comes while the dictation is being closed, so the failure falls into the stop.
        // The error must be the state that remains, not the idle state in which a stop otherwise
        // ends.
        engine.eventsAtClose = {transcript::Final{QStringLiteral("kept words")}};
        f.stop();
        runUntil([&] { return !f.traceReasons().filter("inject-FAILED").isEmpty(); });
        runUntil([&] { return f.controller.history().size() == 1; });
        EXPECT_EQ(f.controller.history().at(0).text, "kept words");
        EXPECT_EQ(
            f.controller.uiState(),
            SessionUIState::error(withheld ? QStringLiteral("Window left — text in History")
                                           : QStringLiteral("Text not inserted — see History")));
    }
}

TEST(TranscriptEvents, TheRecordingIsSavedWithTheHistoryEntry) {
    ControllerFixture f;
    // Has to be set before the capture starts below, because the fake microphone opens its source
    // from this hook: 16000 samples a second, one channel.
    f.microphone.onRecord = [](FakeMicrophone& microphone) {
        microphone.open(MicrophoneSource{"mic", "Microphone", 16000, 1, 3});
    };
    ScriptedEngine& engine = f.record(SessionSource::ptt, /*saveRecording=*/true);
    testing::runTask(f.capturePtr->start());
    std::vector<std::uint8_t> pcm(1600);  // two frames of a quiet tone
    // Sets only the low byte of each little-endian sample and leaves the high byte at zero. The
    // samples run 0, 2, 4 up to 62 and then start again.
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        pcm[i] = static_cast<std::uint8_t>(i % 64);
    }
    f.microphone.deliver(pcm);
    // Both the engine and the recorder must have the two frames before the stop; otherwise the
    // file could be shorter than the 1600 bytes checked below.
    runUntil([&] { return f.engineLog.accepted.size() == 2 && f.recorder->frameCount() == 2; });

    engine.eventsAtClose = {transcript::Final{QStringLiteral("with audio")}};
    f.stop();
    runUntil([&] { return f.controller.history().size() == 1; });

    const HistoryEntry entry = f.controller.history().at(0);
    ASSERT_TRUE(entry.audioFilename.has_value());
    const auto wav = f.history.audioURL(entry);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(std::filesystem::file_size(*wav), 44U + 1600U);  // header and 800 samples of 16 bits
    // Asks the history store itself, beside the controller's list read above, so the entry is
    // known to have reached the store too.
    const auto reloaded = testing::runTask(f.history.all());
    ASSERT_EQ(reloaded.size(), 1);
    EXPECT_EQ(reloaded[0].text, "with audio");
}

// The capture is created before the fixture and so outlives it, which covers the log from the
// controller's construction on. The rule holds for the log alone; the trace does carry the text.
TEST(TranscriptEvents, NoDictatedTextReachesTheLog) {
    testing::LogCapture log;
    ControllerFixture f;
    ScriptedEngine& engine = f.record(SessionSource::handsFree);
    // Makes the injection fail, so that the messages of the failure path are searched for the
    // dictated words as well.
    f.injected->fail = true;
    engine.send(transcript::Interim{QStringLiteral("secret interim words"), 0});
    engine.send(transcript::Final{QStringLiteral("secret final words")});
    // In a hands-free dictation this event brings about the stop, so the test never calls it, and
    // the log of the whole run down to the end is covered.
    engine.send(transcript::Event{QStringLiteral("ENDPOINT_END"), QString()});
    runUntil([&] { return f.analytics.ended.size() == 1; });
    runUntil([&] { return !f.traceReasons().filter("inject-FAILED").isEmpty(); });

    EXPECT_FALSE(log.anyContains("secret"));
    // Shows that the words did pass through the controller; without this, an empty log would prove
    // nothing.
    EXPECT_TRUE(f.traceReasons().contains(R"(stream-msg: final(text: "secret final words"))"));
}

}  // namespace
}  // namespace pelm
