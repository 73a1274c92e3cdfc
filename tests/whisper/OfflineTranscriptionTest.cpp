// The on-device engine with the real whisper.cpp: the generated model transcribes synthesised speech
// through a whole session; a file that is no model is reported; a stop request aborts whisper_full.
#include <fstream>
#include <stop_token>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <sched.h>

#include "SpeechFixture.h"
#include "audio/AudioConstants.h"
#include "support/EventLoop.h"
#include "whisper/OfflineDictationSession.h"
#include "whisper/WhisperContext.h"
#include "whisper/WhisperError.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Confines the calling thread, and the threads it starts from now on, to at most `count` of its processors,
// so that whisper.cpp runs as on a two-core machine: with one thread. On a busy machine, ggml's threads,
// which wait for each other after every step, would otherwise make a run take minutes.
class ProcessorLimit {
public:
    explicit ProcessorLimit(int count) {
        CPU_ZERO(&original_);
        if (::sched_getaffinity(0, sizeof original_, &original_) != 0) {
            return;
        }
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        }
        limited_ = ::sched_setaffinity(0, sizeof limited, &limited) == 0;
    }
    ~ProcessorLimit() {
        if (limited_) {
            ::sched_setaffinity(0, sizeof original_, &original_);
        }
    }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;

private:
    cpu_set_t original_;
    bool limited_ = false;
};

QCoro::Task<std::vector<TranscriptEvent>> collect(AsyncStream<TranscriptEvent>& events) {
    std::vector<TranscriptEvent> all;
    while (std::optional<TranscriptEvent> event = co_await events.next()) {
        all.push_back(std::move(*event));
    }
    co_return all;
}

// Hands `pcm` to the session the way capture does: 25 ms frames, numbered from 1.
void appendAsFrames(OfflineDictationSession& session, const QByteArray& pcm) {
    std::uint64_t seq = 1;
    for (qsizetype offset = 0; offset < pcm.size(); offset += AudioConstants::bytesPerFrame, ++seq) {
        session.append(AudioFrame(pcm.mid(offset, AudioConstants::bytesPerFrame), seq,
                                  static_cast<std::int64_t>(seq - 1) * AudioConstants::frameDurationMs,
                                  AudioConstants::frameDurationMs));
    }
}

std::vector<TranscriptEvent> dictate(const std::filesystem::path& model, const QByteArray& pcm,
                                     WorkerThread& worker) {
    OfflineDictationSession session(model, QStringLiteral("en"), {worker});
    auto events = collect(session.incoming());
    auto running = session.run();
    appendAsFrames(session, pcm);
    session.endCapture();
    testing::runTask(std::move(running), 60s);
    return testing::runTask(std::move(events));
}

TEST(OfflineTranscription, TurnsSpeechIntoTextWithTheGeneratedModel) {
    const ProcessorLimit twoCores(2);
    WorkerThread worker("whisper");
    const QByteArray speech = testing::readSpeechPcm(testing::fixtureFile("PELM_SPEECH_WAV"));
    ASSERT_EQ(speech.size(), 2 * AudioConstants::sampleRate * AudioConstants::bytesPerSample);

    const auto events = dictate(testing::fixtureFile("PELM_WHISPER_MODEL"), speech, worker);

    ASSERT_THAT(events, SizeIs(2));
    EXPECT_EQ(describe(events[0]), QStringLiteral(R"(event(type: "TRANSCRIBING", details: ""))"));
    const auto* final = std::get_if<transcript::Final>(&events[1]);
    ASSERT_NE(final, nullptr) << describe(events[1]).toStdString();
    // A random-weight model transcribes noise: what matters is that text came back, trimmed.
    EXPECT_FALSE(final->text.isEmpty());
    EXPECT_EQ(final->text, final->text.trimmed());
}

TEST(OfflineTranscription, ReportsAFileThatIsNoModelAsOffline) {
    const ProcessorLimit twoCores(2);
    WorkerThread worker("whisper");
    QTemporaryDir folder;
    const std::filesystem::path notAModel = folder.filePath(QStringLiteral("ggml-base.bin")).toStdString();
    std::ofstream(notAModel) << "<!DOCTYPE html><html><body>Not Found</body></html>";
    const QByteArray speech(AudioConstants::bytesPerFrame * 40, '\0');

    for (const auto& model : {notAModel, notAModel.parent_path() / "ggml-missing.bin"}) {
        const auto events = dictate(model, speech, worker);
        QStringList described;
        for (const auto& event : events) {
            described.append(describe(event));
        }
        EXPECT_THAT(described,
                    ElementsAre(R"(event(type: "TRANSCRIBING", details: ""))",
                                R"(serverError(code: "OFFLINE", message: "On-device transcription failed"))"))
            << model;
        EXPECT_THROW(WhisperContext::create(model), WhisperError);
    }
}

TEST(OfflineTranscription, AStopRequestAbortsWhisperFull) {
    const ProcessorLimit twoCores(2);
    const auto context = WhisperContext::create(testing::fixtureFile("PELM_WHISPER_MODEL"));
    const std::vector<float> silence(10 * AudioConstants::sampleRate, 0.0f);
    std::stop_source stop;
    stop.request_stop();
    try {
        context->fullTranscribe(silence, std::string("en"), stop.get_token());
        FAIL() << "whisper_full ran to its end despite the stop request";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        EXPECT_NE(error.code(), 0);
    }
}

}  // namespace
}  // namespace pelm
