// The on-device session against a fake whisper context: what it gathers, the events of each ending, where
// the model runs, and cancellation.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>

#include <QtEndian>
#include <gmock/gmock.h>

#include "core/WorkerThread.h"
#include "support/EventLoop.h"
#include "whisper/OfflineDictationSession.h"
#include "whisper/WhisperError.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands in for whisper.cpp: records what it is given and answers as it is told.
class FakeWhisper {
public:
    struct Load {
        std::filesystem::path model;
        std::thread::id thread;
    };
    struct Transcription {
        std::vector<float> samples;
        std::optional<std::string> language;
        std::thread::id thread;
    };

    // These settings are plain fields that the worker thread reads without the lock, so a test
    // sets them before it starts run().
    bool failLoad = false;
    bool failTranscription = false;
    bool holdUntilStopped = false;  // transcribes until the stop token asks it to give up, like an abort
    QString text = QStringLiteral("hello world");

    // The loader and each context it makes refer back to this object, which must therefore outlive
    // them. A load is recorded before failLoad is looked at, so failed attempts count too.
    ContextLoader loader() {
        return [this](const std::filesystem::path& model) -> std::unique_ptr<TranscriptionContext> {
            {
                std::lock_guard lock(mutex_);
                loads_.push_back({model, std::this_thread::get_id()});
            }
            if (failLoad) {
                throw WhisperError(WhisperError::Kind::couldNotInitializeContext);
            }
            return std::make_unique<Context>(*this);
        };
    }

    // Returns a copy made under the lock, so a test can index the result while the worker may
    // still be adding to the original.
    std::vector<Load> loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    std::vector<Transcription> transcriptions() const {
        std::lock_guard lock(mutex_);
        return transcriptions_;
    }
    std::vector<std::thread::id> freedOn() const {
        std::lock_guard lock(mutex_);
        return freedOn_;
    }
    // Stays true once a transcription has begun; nothing resets it, so a poll can't miss a short
    // run.
    bool transcribing() const { return transcribing_; }
    int contextsAlive() const { return contextsAlive_; }

private:
    class Context final : public TranscriptionContext {
    public:
        explicit Context(FakeWhisper& fake) : fake_(fake) { ++fake_.contextsAlive_; }
        // The thread is recorded before the count drops. Whoever sees contextsAlive() reach zero
        // therefore finds freedOn() already complete.
        ~Context() override {
            {
                std::lock_guard lock(fake_.mutex_);
                fake_.freedOn_.push_back(std::this_thread::get_id());
            }
            --fake_.contextsAlive_;
        }

        void fullTranscribe(std::span<const float> samples, const std::optional<std::string>& language,
                            std::stop_token stop) override {
            {
                std::lock_guard lock(fake_.mutex_);
                // The span only borrows the session's samples, so they are copied to remain
                // readable after the call returns.
                fake_.transcriptions_.push_back(
                    {{samples.begin(), samples.end()}, language, std::this_thread::get_id()});
            }
            // Set after the call is recorded, so a test that has waited for transcribing() also
            // finds the entry in transcriptions().
            fake_.transcribing_ = true;
            // Ends only through the stop token. A default-constructed token never reports a stop,
            // so a test that sets holdUntilStopped must pass a token from a stop_source.
            while (fake_.holdUntilStopped && !stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            // A stop and a failure throw the same error, so the session can't tell them apart by
            // the exception and has to consult its own token.
            if (fake_.failTranscription || stop.stop_requested()) {
                throw WhisperError(WhisperError::Kind::transcriptionFailed, -6);
            }
        }
        QString transcription() const override { return fake_.text; }

    private:
        FakeWhisper& fake_;
    };

    mutable std::mutex mutex_;
    std::vector<Load> loads_;
    std::vector<Transcription> transcriptions_;
    std::vector<std::thread::id> freedOn_;
    // Atomic because the test thread polls these two without taking the mutex while the worker
    // changes them.
    std::atomic<bool> transcribing_ = false;
    std::atomic<int> contextsAlive_ = 0;
};

// Packs the samples as little-endian 16-bit values. Numbering starts at 1, so seq 1 begins at 0 ms
// and seq 2 at 25 ms; the duration is given as 25 ms however few samples there are.
AudioFrame frame(std::initializer_list<std::int16_t> samples, std::uint64_t seq = 1) {
    QByteArray pcm(static_cast<qsizetype>(samples.size()) * 2, '\0');
    qsizetype offset = 0;
    for (std::int16_t sample : samples) {
        qToLittleEndian(sample, pcm.data() + offset);
        offset += 2;
    }
    return AudioFrame(pcm, seq, static_cast<std::int64_t>(seq - 1) * 25, 25);
}

AudioFrame silentFrame(std::uint64_t seq) {
    return AudioFrame(QByteArray(AudioConstants::bytesPerFrame, '\0'), seq,
                      static_cast<std::int64_t>(seq - 1) * 25, 25);
}

// Finishes only when next() yields no event, that is, when the session has closed its stream. The
// stream is held by reference, so the session must outlive this task.
QCoro::Task<QStringList> collect(AsyncStream<TranscriptEvent>& events) {
    QStringList described;
    while (std::optional<TranscriptEvent> event = co_await events.next()) {
        described.append(describe(*event));
    }
    co_return described;
}

// Events are compared in the text form describe() gives them, so these strings must match its
// output exactly.
const char* const kTranscribing = R"(event(type: "TRANSCRIBING", details: ""))";
const char* const kOffline = R"(serverError(code: "OFFLINE", message: "On-device transcription failed"))";

class OfflineDictationSessionTest : public ::testing::Test {
protected:
    // The default token can never be stopped, so only tests that pass their own can cancel. A
    // small maxSamples lets a test reach the limit with a few frames.
    std::unique_ptr<OfflineDictationSession> makeSession(
        std::optional<QString> language = std::nullopt, std::stop_token cancel = {},
        std::size_t maxSamples = OfflineDictationSession::kMaxSamples) {
        return std::make_unique<OfflineDictationSession>(
            "/models/ggml-base.en.bin", std::move(language),
            OfflineDictationSession::Runtime{worker_, fake_.loader(), maxSamples}, std::move(cancel));
    }

    // Runs the session to its end after closing the capture, and returns its events.
    QStringList finish(OfflineDictationSession& session) {
        // Collecting starts before run(), and its result is taken only after run() has ended, so
        // events from the whole run are included. A session that left its stream open would hang
        // on the last line.
        auto events = collect(session.incoming());
        auto running = session.run();
        session.endCapture();
        testing::runTask(std::move(running));
        return testing::runTask(std::move(events));
    }

    // Declared before worker_ and so destroyed after it, because contexts used on the worker
    // thread write into this object.
    FakeWhisper fake_;
    WorkerThread worker_{"whisper-test"};
};

// The divisor is 32768, so the lowest sample gives exactly -1 while the highest, 32767, stays just
// below 1. Dividing by a power of two is exact here, which permits comparing floats for equality.
TEST_F(OfflineDictationSessionTest, ScalesEachSixteenBitSampleIntoAFloat) {
    auto session = makeSession();
    session->append(frame({-32768, 16384, 0, 32767, -1}));
    EXPECT_THAT(session->snapshotSamples(),
                ElementsAre(-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f));
}

TEST_F(OfflineDictationSessionTest, TakesFourHundredSamplesFromEachFrameAndIgnoresAnOddByte) {
    auto session = makeSession();
    session->append(silentFrame(1));
    EXPECT_EQ(session->snapshotSamples().size(), 400u);
    // Three bytes hold one whole sample, 0x01 0x02, read as 0x0201 = 513; the third byte has no
    // partner and adds nothing, so the count grows by one.
    session->append(AudioFrame(QByteArray("\x01\x02\x03", 3), 2, 25, 25));
    EXPECT_EQ(session->snapshotSamples().size(), 401u);
    EXPECT_FLOAT_EQ(session->snapshotSamples().back(), 0x0201 / 32768.0f);
}

TEST_F(OfflineDictationSessionTest, DropsFramesAfterTheCaptureIsClosed) {
    auto session = makeSession();
    session->append(frame({100}));
    session->endCapture();
    // Closing a second time must change nothing.
    session->endCapture();
    session->append(frame({200}, 2));
    EXPECT_THAT(session->snapshotSamples(), ElementsAre(100 / 32768.0f));
}

TEST_F(OfflineDictationSessionTest, KeepsNoMoreThanItsLimitOfAudio) {
    // The limit falls inside a frame: the first gives 400 samples, the second only 200 of its 400,
    // and the third none.
    auto session = makeSession(std::nullopt, {}, 600);
    session->append(silentFrame(1));
    session->append(silentFrame(2));
    session->append(silentFrame(3));
    EXPECT_EQ(session->snapshotSamples().size(), 600u);
}

// Even the TRANSCRIBING event is left out here, since there is nothing to transcribe.
TEST_F(OfflineDictationSessionTest, WithoutAudioReportsAnEmptyFinalAndNeverLoadsTheModel) {
    auto session = makeSession();
    EXPECT_THAT(finish(*session), ElementsAre(R"(final(text: ""))"));
    EXPECT_THAT(fake_.loads(), IsEmpty());
}

TEST_F(OfflineDictationSessionTest, TranscribesEverySampleOnceTheCaptureEnds) {
    auto session = makeSession(QStringLiteral("en"));
    session->append(frame({-32768, 16384}));
    session->append(frame({8192}, 2));
    EXPECT_THAT(finish(*session), ElementsAre(kTranscribing, R"(final(text: "hello world"))"));

    ASSERT_EQ(fake_.loads().size(), 1u);
    EXPECT_EQ(fake_.loads()[0].model, std::filesystem::path("/models/ggml-base.en.bin"));
    ASSERT_EQ(fake_.transcriptions().size(), 1u);
    EXPECT_THAT(fake_.transcriptions()[0].samples, ElementsAre(-1.0f, 0.5f, 0.25f));
    EXPECT_EQ(fake_.transcriptions()[0].language, std::optional<std::string>("en"));
}

TEST_F(OfflineDictationSessionTest, LetsWhisperDetectTheLanguageWhenNoneIsGiven) {
    auto session = makeSession(std::nullopt);
    session->append(silentFrame(1));
    finish(*session);
    ASSERT_EQ(fake_.transcriptions().size(), 1u);
    EXPECT_EQ(fake_.transcriptions()[0].language, std::nullopt);
}

TEST_F(OfflineDictationSessionTest, ReportsAnEmptyTranscriptAsAnEmptyFinal) {
    fake_.text.clear();
    auto session = makeSession();
    session->append(silentFrame(1));
    EXPECT_THAT(finish(*session), ElementsAre(kTranscribing, R"(final(text: ""))"));
}

TEST_F(OfflineDictationSessionTest, LoadsAndTranscribesOnTheWhisperWorkerAndFreesTheContextThere) {
    auto session = makeSession();
    session->append(silentFrame(1));
    finish(*session);
    const auto gui = std::this_thread::get_id();
    ASSERT_EQ(fake_.loads().size(), 1u);
    EXPECT_NE(fake_.loads()[0].thread, gui);
    EXPECT_EQ(fake_.transcriptions()[0].thread, fake_.loads()[0].thread);
    // Waits for the context to go instead of expecting it gone as soon as run() has finished.
    testing::runUntil([this] { return fake_.contextsAlive() == 0; });
    EXPECT_THAT(fake_.freedOn(), ElementsAre(fake_.loads()[0].thread));
}

// TRANSCRIBING still comes first, because it is announced before the load is tried.
TEST_F(OfflineDictationSessionTest, ReportsAModelThatCannotBeLoadedAsOffline) {
    fake_.failLoad = true;
    auto session = makeSession();
    session->append(silentFrame(1));
    EXPECT_THAT(finish(*session), ElementsAre(kTranscribing, kOffline));
    EXPECT_THAT(fake_.transcriptions(), IsEmpty());
}

// whisper.cpp's result is checked: a failed run is an error, never an empty transcript.
TEST_F(OfflineDictationSessionTest, ReportsAFailedTranscriptionAsOfflineNotAsAnEmptyFinal) {
    // The fake's text is still "hello world", so a session that ignored the exception would show
    // up by reporting it as a final.
    fake_.failTranscription = true;
    auto session = makeSession();
    session->append(silentFrame(1));
    EXPECT_THAT(finish(*session), ElementsAre(kTranscribing, kOffline));
    EXPECT_EQ(fake_.contextsAlive(), 0);
}

TEST_F(OfflineDictationSessionTest, RunWaitsForTheEndOfTheCapture) {
    auto session = makeSession();
    auto events = collect(session->incoming());
    auto running = session->run();
    session->append(frame({1000}));
    // Gives the event loop time to start a load too early: audio is already there, but the capture
    // is still open.
    testing::runFor(50ms);
    EXPECT_TRUE(fake_.loads().empty());
    session->append(frame({2000}, 2));
    session->endCapture();
    testing::runTask(std::move(running));
    EXPECT_THAT(testing::runTask(std::move(events)),
                ElementsAre(kTranscribing, R"(final(text: "hello world"))"));
    EXPECT_THAT(fake_.transcriptions()[0].samples, ElementsAre(1000 / 32768.0f, 2000 / 32768.0f));
}

// The end is signalled before anyone waits for it, so run() must look at the state and not only
// wait for a later signal.
TEST_F(OfflineDictationSessionTest, RunAfterTheCaptureHasEndedGoesOnAtOnce) {
    auto session = makeSession();
    session->append(silentFrame(1));
    session->endCapture();
    auto events = collect(session->incoming());
    testing::runTask(session->run());
    EXPECT_THAT(testing::runTask(std::move(events)),
                ElementsAre(kTranscribing, R"(final(text: "hello world"))"));
}

TEST_F(OfflineDictationSessionTest, CancelledWhileRecordingEndsWithoutLoadingTheModel) {
    std::stop_source cancel;
    auto session = makeSession(std::nullopt, cancel.get_token());
    auto events = collect(session->incoming());
    auto running = session->run();
    session->append(silentFrame(1));
    // endCapture() is never called here, so the stop request alone has to wake run(). The frame
    // ensures that the missing load is due to the cancellation and not to a lack of audio.
    cancel.request_stop();
    testing::runTask(std::move(running));
    EXPECT_THAT(testing::runTask(std::move(events)), IsEmpty());
    EXPECT_THAT(fake_.loads(), IsEmpty());
}

TEST_F(OfflineDictationSessionTest, CancelledWhileTranscribingAbortsWhisperAndReportsNothingMore) {
    fake_.holdUntilStopped = true;
    std::stop_source cancel;
    auto session = makeSession(std::nullopt, cancel.get_token());
    auto events = collect(session->incoming());
    session->append(silentFrame(1));
    auto running = session->run();
    session->endCapture();
    // Stopping before the worker is inside fullTranscribe would exercise an earlier exit, so the
    // test first waits until the transcription is under way.
    testing::runUntil([this] { return fake_.transcribing(); });
    cancel.request_stop();
    testing::runTask(std::move(running));
    // The fake throws when stopped, yet no OFFLINE error may follow: a cancelled session drops the
    // failure and just closes its stream.
    EXPECT_THAT(testing::runTask(std::move(events)), ElementsAre(kTranscribing));
    EXPECT_EQ(fake_.contextsAlive(), 0);
}

}  // namespace
}  // namespace pelm
