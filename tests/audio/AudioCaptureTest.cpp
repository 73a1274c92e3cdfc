// The capture against the in-memory microphone: what it makes of what a sound server delivers, and what
// it traces, without a sound server.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "MemoryTraceWriter.h"
#include "audio/AudioCapture.h"
#include "audio/CaptureMessages.h"
#include "platform/fake/FakeMicrophone.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using testing::runTask;
using testing::runUntil;
using ::testing::StartsWith;

// Drives AudioCapture by hand through a fake microphone: onRecord scripts what happens when
// recording begins, and deliver, change, open and fail then play the sound server's part. Buffers
// are built from one repeated sample value, so expected frames and levels can be worked out on
// paper. Most tests start, deliver, stop and then drain the streams; the capture must have been
// stopped or have failed by then, or the drain would wait for an end that never comes. The
// in-memory trace is compared line by line, which also pins the order of events.
std::vector<std::uint8_t> samples(std::int16_t value, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Going through the unsigned type makes the shift plain for negative values. The low byte
        // comes first: -32768 is 0x8000 and becomes 00 80.
        const auto raw = static_cast<std::uint16_t>(value);
        bytes.push_back(static_cast<std::uint8_t>(raw & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(raw >> 8));
    }
    return bytes;
}

// Everything a stream yields until it finishes.
template <typename T>
QCoro::Task<std::vector<T>> drainStream(AsyncStream<T>& stream) {
    // Collects what was queued before the end as well as what arrives while waiting, and returns
    // only when the stream has finished.
    std::vector<T> values;
    while (std::optional<T> value = co_await stream.next()) {
        values.push_back(std::move(*value));
    }
    co_return values;
}

class AudioCaptureTest : public ::testing::Test {
protected:
    const MicrophoneSource microphone{.name = "alsa_input.usb-headset",
                                      .description = "Headset",
                                      .sampleRate = 48000,
                                      .channels = 2,
                                      .sampleFormat = 3};
    const MicrophoneSource laptop{.name = "alsa_input.pci-analog",
                                  .description = "Built-in",
                                  .sampleRate = 44100,
                                  .channels = 2,
                                  .sampleFormat = 5};

    // The source is copied into the callback, which stays installed in `mic` after this call.
    // Clearing the trace drops the two lines of a normal start, so expectations begin with what
    // the test itself causes.
    void startOn(const MicrophoneSource& source) {
        mic.onRecord = [source](FakeMicrophone& fake) {
            fake.open(source);
        };
        runTask(capture->start());
        trace->clear();
    }
    std::vector<AudioFrame> framesUntilTheEnd() { return runTask(drainStream(capture->frameStream())); }
    std::vector<float> levelsUntilTheEnd() { return runTask(drainStream(capture->amplitudeStream())); }

    // The capture refers to this microphone, so `mic` is declared first and outlives it.
    FakeMicrophone mic;
    std::shared_ptr<testing::MemoryTraceWriter> trace = std::make_shared<testing::MemoryTraceWriter>();
    std::unique_ptr<AudioCapture> capture = std::make_unique<AudioCapture>(mic, trace);
};

TEST_F(AudioCaptureTest, StartReturnsOnceTheMicrophoneDeliversAndOnlyStartsOnce) {
    mic.onRecord = [this](FakeMicrophone& fake) {
        fake.open(microphone);
    };
    runTask(capture->start());
    // The second call completes without recording again: the count stays at 1 and the trace holds
    // a single pair of start lines.
    runTask(capture->start());

    EXPECT_EQ(mic.recordings(), 1);
    EXPECT_TRUE(mic.isRecording());
    EXPECT_THAT(trace->lines(),
                ElementsAre("installTap sr=48000.0 ch=2 fmt=3", "engine started (isRunning=true)"));
}

// One row of the start-failure table. The failure comes either from `server`, which acts once
// recording is asked for, or from `refusal`, with which record() itself fails; the row with a
// refusal has no `server`. `trace` is the complete expected trace, not a part of it.
struct StartFailure {
    const char* name;
    std::function<void(FakeMicrophone&)> server;
    std::string refusal;  // record() itself refuses with this
    CaptureError::Kind kind;
    std::string detail;
    std::string_view userMessage;
    std::vector<std::string> trace;
};

// An installTap line is expected just in the rows that select a source before failing, so the
// trace tells whether a microphone had been found at all.
TEST_F(AudioCaptureTest, StartFailuresBecomeCaptureErrors) {
    const MicrophoneSource broken{
        .name = "broken", .description = "Broken", .sampleRate = 0, .channels = 0, .sampleFormat = 3};
    const StartFailure cases[] = {
        {"no sound server",
         [](FakeMicrophone& fake) {
             fake.fail({MicrophoneError::Kind::noSoundServer, "Connection refused"});
         },
         "",
         CaptureError::Kind::engineStartFailed,
         "Connection refused",
         captureMessages::kNoSoundServer,
         {"engine start FAILED: Connection refused"}},
        {"no input device",
         [](FakeMicrophone& fake) {
             fake.fail({MicrophoneError::Kind::noMicrophone,
                        "no microphone: the sound server has no input source"});
         },
         "",
         CaptureError::Kind::engineStartFailed,
         "no microphone: the sound server has no input source",
         captureMessages::kNoMicrophone,
         {"engine start FAILED: no microphone: the sound server has no input source"}},
        {"a source that refuses the recording",
         [this](FakeMicrophone& fake) {
             // select() names the source without opening it, which gives the installTap line but
             // no "engine started".
             fake.select(microphone);
             fake.fail({MicrophoneError::Kind::unavailable, "cannot record from headset: Access denied"});
         },
         "",
         CaptureError::Kind::engineStartFailed,
         "cannot record from headset: Access denied",
         captureMessages::kMicrophoneUnavailable,
         {"installTap sr=48000.0 ch=2 fmt=3",
          "engine start FAILED: cannot record from headset: Access denied"}},
        {"a source without a format",
         [broken](FakeMicrophone& fake) {
             // The error's detail is built from the source's rate and channel count, 0 and 0,
             // while the microphone's own text goes to the trace.
             fake.select(broken);
             fake.fail({MicrophoneError::Kind::sourceUnusable, "no usable format"});
         },
         "",
         CaptureError::Kind::formatUnsupported,
         "input format unusable (sr=0.0, ch=0)",
         captureMessages::kMicrophoneUnusable,
         {"installTap sr=0.0 ch=0 fmt=3", "engine start FAILED: no usable format"}},
        {"no conversion to the dictation format",
         [this](FakeMicrophone& fake) {
             // This kind carries no detail; "Invalid argument" is found only in the trace.
             fake.select(microphone);
             fake.fail({MicrophoneError::Kind::formatRefused, "Invalid argument"});
         },
         "",
         CaptureError::Kind::converterUnavailable,
         "",
         captureMessages::kMicrophoneUnusable,
         {"installTap sr=48000.0 ch=2 fmt=3", "engine start FAILED: Invalid argument"}},
        {"no audio thread",
         nullptr,
         "cannot start the audio thread",
         CaptureError::Kind::engineStartFailed,
         "cannot start the audio thread",
         captureMessages::kMicrophoneUnavailable,
         {"engine start FAILED: cannot start the audio thread"}},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own microphone, writer and capture, because a capture starts only once
        // and traces add up.
        FakeMicrophone fake;
        fake.onRecord = c.server;
        fake.refuseToStartWith = c.refusal;
        auto writer = std::make_shared<testing::MemoryTraceWriter>();
        AudioCapture failing(fake, writer);

        try {
            runTask(failing.start());
            // Without this, a start that wrongly succeeded would skip the catch block and its
            // checks unnoticed.
            ADD_FAILURE() << "start() succeeded";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.detail(), c.detail);
            EXPECT_EQ(error.userMessage(), c.userMessage);
        }
        EXPECT_FALSE(fake.isRecording()) << "a failed start keeps nothing open";
        EXPECT_EQ(writer->lines(), c.trace);
    }
}

TEST_F(AudioCaptureTest, StopDuringStartMakesStartFailInsteadOfWaitingForever) {
    // With no onRecord set, start() stays suspended. stop() has to complete it with an error, or
    // the runTask below would never get a result.
    auto starting = capture->start();  // the fake answers nothing
    capture->stop();
    EXPECT_THROW(runTask(std::move(starting)), CaptureError);
}

TEST_F(AudioCaptureTest, CutsBuffersIntoFramesAndMeasuresOneLevelPerBuffer) {
    // A frame is 800 bytes, or 400 samples. The first two buffers bring 600 + 1000 = 1600 bytes,
    // exactly two frames, and the 100 bytes of the third stay behind when the capture stops.
    startOn(microphone);
    mic.deliver(samples(0, 300));       // 600 bytes: no frame yet
    mic.deliver(samples(-32768, 500));  // completes frame 1, then 800 more bytes: frame 2, 200 left
    mic.deliver(samples(16384, 50));    // 100 bytes: still short of frame 3
    capture->stop();

    const std::vector<AudioFrame> frames = framesUntilTheEnd();
    ASSERT_EQ(frames.size(), 2u) << "the 300 bytes short of a frame are never emitted";
    for (std::size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].seq(), n + 1);
        EXPECT_EQ(frames[n].audioTimeMs(), static_cast<std::int64_t>(25 * n));
        EXPECT_EQ(frames[n].pcm().size(), 800);
    }
    // Frame 1 spans two buffers: 600 bytes of silence, then the first 200 bytes of the loud one.
    // Frame 2 is the remaining 800 bytes, 400 samples of -32768.
    EXPECT_EQ(frames[0].pcm().left(600), QByteArray(600, '\0'));
    EXPECT_EQ(frames[1].pcm(), QByteArray(reinterpret_cast<const char*>(samples(-32768, 400).data()), 800));
    // A level is the size of the sample over 32767, limited to 1: -32768 would give slightly more
    // than 1 and is reported as 1.0. With constant samples, peak and average agree, so this does
    // not tell which one is measured.
    EXPECT_THAT(levelsUntilTheEnd(), ElementsAre(0.0f, 1.0f, ::testing::FloatEq(16384.0f / 32767.0f)));
    // The first-buffer line counts samples, not bytes, and gives the 16000 Hz of the delivered
    // audio rather than the 48000 Hz of the source. It is written for the first buffer alone.
    EXPECT_THAT(trace->lines(), ElementsAre("first-buffer frames=300 sr=16000.0 rawPeak=0.0",
                                            "engine stopped (tapBuffers=3)"));
}

// Nothing reads while the six buffers arrive, so the levels of 1000 and 2000 are pushed out and
// 3000 becomes the oldest. Each buffer is exactly one frame of 400 samples, and all six frames are
// kept.
TEST_F(AudioCaptureTest, KeepsOnlyTheNewestFourLevelsForASlowReader) {
    startOn(microphone);
    for (std::int16_t value : {1000, 2000, 3000, 4000, 5000, 6000}) {
        mic.deliver(samples(value, 400));
    }
    capture->stop();

    const std::vector<float> levels = levelsUntilTheEnd();
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_FLOAT_EQ(levels.front(), 3000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(levels.back(), 6000.0f / 32767.0f);
    EXPECT_EQ(framesUntilTheEnd().size(), 6u) << "frames are never dropped";
}

TEST_F(AudioCaptureTest, ANewSourceContinuesTheNumberingAndTheTrace) {
    startOn(microphone);
    mic.deliver(samples(100, 300));
    // The flag reappears in the trace as isRunning; here the old source is still running when the
    // change is announced.
    mic.change(true);
    mic.open(laptop);
    mic.deliver(samples(200, 500));
    capture->stop();

    const std::vector<AudioFrame> frames = framesUntilTheEnd();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].seq(), 2u);
    EXPECT_EQ(frames[1].audioTimeMs(), 25);
    // Bytes 598 and 599 are the last sample from the old source, 100 or 64 00, and the next two
    // are the first from the new one, 200 or c8 00. The 600 bytes left from before the switch are
    // thus neither dropped nor padded.
    EXPECT_EQ(frames[0].pcm().mid(598, 4), QByteArray::fromHex("6400c800")) << "the residue carries over";
    // rawPeak is 100 / 32768, a different divisor from the 32767 used for levels. tapBuffers goes
    // on counting across the change, from 1 to 2, and there is no second first-buffer line.
    EXPECT_THAT(trace->lines(), ElementsAre("first-buffer frames=300 sr=16000.0 rawPeak=0.0030517578",
                                            "config-change wantsRunning=true isRunning=true tapBuffers=1",
                                            "installTap sr=44100.0 ch=2 fmt=5",
                                            "engine restarted after config-change (isRunning=true)",
                                            "engine stopped (tapBuffers=2)"));
}

TEST_F(AudioCaptureTest, LosingTheLastMicrophoneEndsTheCaptureWithItsError) {
    testing::LogCapture log;
    startOn(microphone);
    mic.deliver(samples(100, 400));
    mic.change(false);
    // Ends both streams without a call to stop(), which is why they can be drained right after
    // this.
    mic.fail({MicrophoneError::Kind::noMicrophone, "no microphone: the default source has gone away"});

    EXPECT_EQ(framesUntilTheEnd().size(), 1u) << "frames already captured are still delivered, then the end";
    EXPECT_EQ(levelsUntilTheEnd().size(), 1u);
    const std::optional<CaptureError> failure = capture->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), CaptureError::Kind::engineStartFailed);
    EXPECT_EQ(failure->detail(), "no microphone: the default source has gone away");
    EXPECT_EQ(failure->userMessage(), captureMessages::kMicrophoneLost);
    EXPECT_THAT(trace->lines(),
                ElementsAre(StartsWith("first-buffer"),
                            "config-change wantsRunning=true isRunning=false tapBuffers=1",
                            "config-change rebuild FAILED: no microphone: the default source has "
                            "gone away"));
    EXPECT_TRUE(log.contains("com.pelm.mac.AudioCapture", "failed to rebuild capture after config change"));
    EXPECT_TRUE(log.contains("com.pelm.mac.AudioCapture", "rebuilding tap + converter (wantsRunning=true)"));

    // Stopping after a failure must still be possible and leaves the microphone closed.
    capture->stop();
    EXPECT_FALSE(mic.isRecording());
}

// Once it has recorded, the capture's sentence says what was lost; the system's text stays for the log.
TEST_F(AudioCaptureTest, AFailureWhileRecordingSaysWhatWasLost) {
    // Two of the three kinds get another sentence here than in the start table: kMicrophoneLost
    // instead of kNoMicrophone, and kSoundServerStopped instead of kNoSoundServer. A refused
    // recording reads the same in both.
    struct Case {
        MicrophoneError::Kind kind;
        const char* text;
        std::string_view userMessage;
    } const cases[] = {
        {MicrophoneError::Kind::noMicrophone, "no microphone: the default source has gone away",
         captureMessages::kMicrophoneLost},
        {MicrophoneError::Kind::noSoundServer, "the sound server went away: Connection terminated",
         captureMessages::kSoundServerStopped},
        {MicrophoneError::Kind::unavailable, "cannot record from headset: Access denied",
         captureMessages::kMicrophoneUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeMicrophone fake;
        AudioCapture recording(fake, std::make_shared<testing::MemoryTraceWriter>());
        fake.onRecord = [this](FakeMicrophone& opened) {
            opened.open(microphone);
        };
        // The start has to complete first, since the choice of sentence depends on having
        // recorded.
        runTask(recording.start());
        fake.change(false);
        fake.fail({c.kind, c.text});

        const std::optional<CaptureError> failure = recording.failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->detail(), c.text);
        EXPECT_EQ(failure->userMessage(), c.userMessage);
    }
}

TEST_F(AudioCaptureTest, StopAlwaysTracesAndFinishesBothStreams) {
    // The capture was never started, yet each stop() writes its own line with a count of 0, and
    // finishing the streams a second time does no harm.
    capture->stop();
    capture->stop();
    EXPECT_TRUE(framesUntilTheEnd().empty());
    EXPECT_TRUE(levelsUntilTheEnd().empty());
    EXPECT_FALSE(capture->failure().has_value());
    EXPECT_THAT(trace->lines(),
                ElementsAre("engine stopped (tapBuffers=0)", "engine stopped (tapBuffers=0)"));
}

TEST_F(AudioCaptureTest, DroppingTheCaptureEndsAWaitingConsumer) {
    startOn(microphone);
    // The outer optional tells whether next() has returned at all, the inner one whether it
    // brought a frame. A single optional could not tell "still waiting" from "ended".
    std::optional<std::optional<AudioFrame>> received;
    // The lambda takes references as parameters and captures nothing, because the closure is a
    // temporary: captures would be gone by the time the suspended coroutine resumes.
    auto consumer = [](AsyncStream<AudioFrame>& frames,
                       std::optional<std::optional<AudioFrame>>& received) -> QCoro::Task<> {
        received = co_await frames.next();
    }(capture->frameStream(), received);

    capture.reset();
    EXPECT_FALSE(mic.isRecording());
    // The consumer may be resumed on a later turn of the event loop, so the result is awaited
    // rather than checked directly after the reset.
    runUntil([&] { return received.has_value(); });
    EXPECT_FALSE(received->has_value());
}

}  // namespace
}  // namespace pelm
