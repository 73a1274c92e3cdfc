// The level of a running dictation: micLive, the hands-free silence stop of the on-device and own-key
// engines, and the no-audio watchdog.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "audio/CaptureMessages.h"
#include "audio/SampleLevels.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::runUntil;

const QString kNoAudio = QStringLiteral("No audio detected — check your microphone input");

// The time-out must be exceeded, not just reached, and only a level above 0.02 restarts the count.
// The voice at 3000.5 ms moves the start there, so 6000.5 ms is exactly 3000 ms of silence and
// 6001 ms is 3000.5 ms, too long. The last line shows that a watch which never hears a voice
// counts from its construction.
TEST(SilenceWatch, CountsSilenceFromTheLastLevelAboveTheVoiceLevel) {
    const Clock::TimePoint start(1h);
    SilenceWatch watch(start, 3000ms);
    EXPECT_FALSE(watch.silentTooLong(0.0F, start + 3000ms));             // exactly the time-out is not longer
    EXPECT_FALSE(watch.silentTooLong(0.0201F, start + 3000ms + 500us));  // a voice: the silence starts again
    EXPECT_FALSE(watch.silentTooLong(0.02F, start + 6000ms + 500us));    // 0.02 is silence
    EXPECT_TRUE(watch.silentTooLong(0.02F, start + 6001ms));
    EXPECT_TRUE(SilenceWatch(start, 3000ms).silentTooLong(0.0F, start + 3001ms));
}

// The 0.002 limit is inclusive and switches micLive on for good, while amplitude() keeps following
// the latest level, down to 0.
TEST(SessionLevel, MicIsLiveFromALevelOf0002) {
    ControllerFixture f;
    f.controller.resetDictation({});
    f.controller.noteSessionAmplitude(0.0019F);
    EXPECT_FALSE(f.controller.micLive());
    EXPECT_EQ(f.controller.amplitude(), 0.0019F);
    f.controller.noteSessionAmplitude(0.002F);
    EXPECT_TRUE(f.controller.micLive());
    f.controller.noteSessionAmplitude(0.0F);
    EXPECT_TRUE(f.controller.micLive());  // stays on for the dictation
    EXPECT_EQ(f.controller.amplitude(), 0.0F);
}

// A running capture on the fake microphone whose buffers have the given level (a square wave).
struct LiveCapture {
    explicit LiveCapture(ControllerFixture& fixture) : f(fixture) {
        f.microphone.onRecord = [](FakeMicrophone& microphone) {
            microphone.open(MicrophoneSource{"mic", "Microphone", 16000, 1, 3});
        };
    }
    // Needs f.capturePtr to be set first, by f.record() or by the test itself.
    void start() { testing::runTask(f.capturePtr->start()); }
    // One 25 ms buffer of ±amplitude, handed to the controller before returning; give each call another
    // amplitude than the one before, since the wait looks for the new level.
    void deliver(std::int16_t amplitude) {
        // 800 bytes are 400 samples of 16 bits, which at 16000 samples a second last 25 ms.
        std::vector<std::uint8_t> pcm(800);
        for (std::size_t i = 0; i < pcm.size(); i += 2) {
            // The cast keeps the two's complement bits of a negative sample, and the low byte is
            // stored first: -300 becomes 0xFED4, stored as D4 FE.
            const auto sample = static_cast<std::uint16_t>((i / 2) % 2 == 0 ? amplitude : -amplitude);
            pcm[i] = static_cast<std::uint8_t>(sample & 0xFF);
            pcm[i + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
        f.microphone.deliver(pcm);
        // Computed from the same bytes with the shared level function, so the wait can compare
        // floats exactly.
        const float expected = rmsLevel(pcm);
        testing::runUntil([&] { return f.controller.amplitude() == expected; });
    }
    ControllerFixture& f;
};

constexpr std::int16_t kQuiet = 300;   // about 0.009: live, but no voice
constexpr std::int16_t kVoice = 3000;  // about 0.09

TEST(SessionLevel, AHandsFreeDictationOnTheDeviceOrOwnKeysStopsAfterTheSilenceTimeOut) {
    for (const auto kind : {SessionEngine::Kind::offline, SessionEngine::Kind::byok}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ControllerFixture f;
        LiveCapture capture(f);
        f.record(SessionSource::handsFree, false, testing::editorFocus(), kind);
        capture.start();
        capture.deliver(kVoice);
        f.clock.advance(1s);
        // Were the silence still counted from the first voice, the quiet buffer below would come
        // after 4000 ms and stop the dictation. Counted from here it comes at exactly 3000 ms,
        // which is not yet too long.
        capture.deliver(kVoice + 10);  // the silence counts from here
        f.clock.advance(3000ms);
        capture.deliver(kQuiet);
        EXPECT_EQ(f.engineLog.closeInputCalls, 0);
        f.clock.advance(1ms);
        // Delivered straight to the microphone, since this buffer ends the dictation: the test
        // waits for that end and not for a new level.
        f.microphone.deliver(std::vector<std::uint8_t>(800));
        runUntil([&] { return f.analytics.ended.size() == 1; });
        EXPECT_TRUE(f.controller.uiState().isIdle());
    }
}

TEST(SessionLevel, SilenceNeverStopsACloudOrPushToTalkDictation) {
    struct Case {
        SessionSource source;
        SessionEngine::Kind kind;
    };
    for (const Case c : {Case{SessionSource::handsFree, SessionEngine::Kind::cloud},
                         Case{SessionSource::ptt, SessionEngine::Kind::offline},
                         Case{SessionSource::wand, SessionEngine::Kind::byok}}) {
        ControllerFixture f;
        LiveCapture capture(f);
        f.record(c.source, false, testing::editorFocus(), c.kind);
        capture.start();
        capture.deliver(kQuiet);  // live, so the watchdog leaves it alone
        // Far past the 3000 ms that stop a hands-free dictation on the device or own keys. The
        // buffer after it gives the silence rule a level to judge at that time.
        f.clock.advance(20s);
        capture.deliver(kQuiet + 10);
        // Something that must not happen cannot be waited for, so the event loop gets a short
        // while in which a wrong stop would show.
        testing::runFor(10ms);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::recording(c.source));
        EXPECT_EQ(f.engineLog.closeInputCalls, 0);
    }
}

TEST(SessionLevel, TheEngineOfTheRequestDecidesOnTheSilenceStop) {
    for (const auto mode : {EngineMode::server, EngineMode::local}) {
        ControllerFixture f;
        LiveCapture capture(f);
        EngineRequest request;
        request.source = SessionSource::handsFree;
        request.settings.mode = mode;
        // The steps are done by hand here, so that the request's settings.mode is what picks the
        // engine kind, where the other tests pass a kind to f.record().
        f.controller.resetDictation({.source = SessionSource::handsFree,
                                     .focus = std::nullopt,
                                     .pressInstant = f.clock.now(),
                                     .analyticsMode = QStringLiteral("test")});
        auto owned =
            std::make_unique<AudioCapture>(f.microphone, std::make_shared<testing::NullTraceWriter>());
        // Taken before the move below: the controller then owns the capture, and this plain
        // pointer is what capture.start() uses.
        f.capturePtr = owned.get();
        f.controller.beginRecording(request, std::move(owned), nullptr);
        capture.start();
        ASSERT_EQ(f.engines.requests.size(), 1U);
        capture.deliver(kQuiet);
        // No voice was heard and the clock has not moved before this, so the silence is 3001 ms
        // long, just over the time-out.
        f.clock.advance(3001ms);
        f.microphone.deliver(std::vector<std::uint8_t>(800));
        if (mode == EngineMode::local) {
            runUntil([&] { return f.engineLog.closeInputCalls == 1; });
        } else {
            testing::runFor(10ms);
            EXPECT_EQ(f.engineLog.closeInputCalls, 0);
        }
    }
}

// The bubble shows the capture's short sentence; the system's text goes to the log.
TEST(LostMicrophone, EndsTheDictationThroughTheStopAndShowsTheCapturesSentenceFor2s) {
    const std::string reason = "the sound server went away: Connection terminated";
    // Built from pointer and length, so the constant needs no terminating zero.
    const QString lost =
        QString::fromUtf8(captureMessages::kSoundServerStopped.data(),
                          static_cast<qsizetype>(captureMessages::kSoundServerStopped.size()));
    struct Case {
        const char* name;
        SessionSource source;
        bool heardSpeech;  // silent: the capture's text, not "No audio detected"
    };
    for (const Case& c :
         {Case{"hands-free", SessionSource::handsFree, true}, Case{"push-to-talk", SessionSource::ptt, true},
          Case{"silent", SessionSource::ptt, false}}) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        ControllerFixture f;
        LiveCapture capture(f);
        testing::ScriptedEngine& engine = f.record(c.source, true, testing::editorFocus());
        if (c.heardSpeech) {
            // The text arrives only when the input is closed, so it can reach the field and the
            // history only if the lost microphone goes through the ordinary stop.
            engine.eventsAtClose = {transcript::Final{QStringLiteral("what was heard")}};
        }
        capture.start();
        if (c.heardSpeech) {
            capture.deliver(kVoice);
        }
        // Well short of the watchdog's 5 s, so in the silent case it is the microphone's failure
        // that ends the dictation.
        f.clock.advance(1s);
        f.microphone.fail({MicrophoneError::Kind::noSoundServer, reason});
        runUntil([&] { return f.analytics.ended.size() == 1; });

        EXPECT_EQ(f.engineLog.closeInputCalls, 1);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(lost));
        EXPECT_TRUE(log.anyContains(QString::fromStdString(reason)));
        EXPECT_TRUE(f.analytics.ended[0].hadError);
        EXPECT_TRUE(f.analytics.errors.contains("mic_unavailable"));
        if (c.heardSpeech) {
            EXPECT_EQ(f.engineLog.accepted.size(), 1U);
            // Typing and history are waited for on their own, as the analytics entry alone does
            // not show that they are done.
            runUntil([&] { return f.injected->texts.size() == 1 && f.controller.history().size() == 1; });
            EXPECT_EQ(f.injected->texts, QStringList{"what was heard"});
            // One 800-byte buffer at two bytes a sample gives the 400 samples.
            EXPECT_EQ(f.recorder->snapshot().size(), 400U);  // the frame heard, in the saved recording
        }
        // The manual clock has stood still since the failure, so the error is still up at 1999 ms
        // and gone at 2000 ms.
        f.clock.advance(1999ms);
        EXPECT_EQ(f.controller.uiState(), SessionUIState::error(lost));
        f.clock.advance(1ms);
        EXPECT_TRUE(f.controller.uiState().isIdle());
    }
}

TEST(NoAudioWatchdog, StopsADictationWhoseLevelNeverReached0002After5s) {
    ControllerFixture f;
    f.record();
    // Just under the live limit: a level was reported, yet the dictation still counts as having no
    // audio.
    f.controller.noteSessionAmplitude(0.0019F);
    f.clock.advance(4999ms);
    EXPECT_EQ(f.engineLog.closeInputCalls, 0);
    // Completes 5000 ms, the first moment at which the watchdog acts.
    f.clock.advance(1ms);
    runUntil([&] { return f.analytics.ended.size() == 1; });
    EXPECT_EQ(f.controller.uiState(), SessionUIState::error(kNoAudio));
}

TEST(NoAudioWatchdog, LeavesALiveOrStoppedDictationAlone) {
    ControllerFixture live;
    live.record();
    live.controller.noteSessionAmplitude(0.002F);
    live.clock.advance(6s);
    testing::runFor(10ms);
    EXPECT_EQ(live.controller.uiState(), SessionUIState::recording(SessionSource::ptt));

    ControllerFixture stopped;
    stopped.record();
    stopped.clock.advance(1s);
    stopped.stop();
    // Begins 1 s after the first, whose 5 s would run out 4 s into this one. Advancing 6 s passes
    // the deadlines of both, so a watchdog left over from the first would end this dictation and
    // make a second analytics entry.
    stopped.record();  // the next dictation, live
    stopped.controller.noteSessionAmplitude(0.5F);
    stopped.clock.advance(6s);
    testing::runFor(10ms);
    EXPECT_EQ(stopped.analytics.ended.size(), 1U);  // the first one's watchdog did nothing
    EXPECT_EQ(stopped.controller.uiState(), SessionUIState::recording(SessionSource::ptt));
}

}  // namespace
}  // namespace pelm
