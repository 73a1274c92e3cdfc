// The on-device engine with the real whisper.cpp: the generated model transcribes synthesised speech
// through a whole session; a file that is no whole model is reported, never loaded; a stop request aborts
// whisper_full.
#include <stop_token>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gmock/gmock.h>
#include <sched.h>

#include "SpeechFixture.h"
#include "audio/AudioConstants.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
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

QByteArray readBytes(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return file.readAll();
}

// Where the tensors of a model's bytes begin: after the header, the mel filters and the vocabulary.
qsizetype tensorsStart(const QByteArray& model) {
    const auto int32At = [&model](qsizetype offset) {
        return qFromLittleEndian<std::int32_t>(model.constData() + offset);
    };
    qsizetype offset = 48;
    offset += 8 + qsizetype{int32At(offset)} * int32At(offset + 4) * 4;
    const std::int32_t tokens = int32At(offset);
    offset += 4;
    for (std::int32_t i = 0; i < tokens; ++i) {
        offset += 4 + int32At(offset);
    }
    return offset;
}

QByteArray patched(QByteArray bytes, qsizetype offset, std::int32_t value) {
    qToLittleEndian(value, bytes.data() + offset);
    return bytes;
}

// A copy whose matrix `name` (of rank 2) has another type and extents in its header, its data as it was.
QByteArray withMatrixHeader(QByteArray bytes, const QByteArray& name, std::int32_t type,
                            std::int32_t rowLength, std::int32_t rows) {
    // The header: rank, name length, type, the extents, then the name.
    const qsizetype extents = bytes.indexOf(name) - 8;
    return patched(patched(patched(std::move(bytes), extents - 4, type), extents, rowLength), extents + 4,
                   rows);
}

// A file in the models folder that is no whole model: copied by hand, cut short, damaged on disk. Loaded
// as it is, several of these crash or abort the process inside whisper.cpp, and the cut ones load as if
// whole.
TEST(OfflineTranscription, ReportsADamagedOrMissingModelAsOfflineWithoutLoadingIt) {
    const ProcessorLimit twoCores(2);
    WorkerThread worker("whisper");
    QTemporaryDir folder;
    const QByteArray model = readBytes(testing::fixtureFile("PELM_WHISPER_MODEL"));
    const qsizetype tensors = tensorsStart(model);
    const std::pair<const char*, QByteArray> damaged[] = {
        {"an HTML page", "<!DOCTYPE html><html><body>Not Found</body></html>"},
        {"cut inside its last tensor", model.left(model.size() - 1000)},
        {"cut after its vocabulary", model.left(tensors)},
        {"heads that do not divide the width", patched(model, 4 + 4 * 3, 7)},
        {"a first tensor of rank 100", patched(model, tensors, 100)},
        {"garbage after its last tensor", model + QByteArray(40, 'x')},
        // whisper.cpp refuses it only after allocating all its weights, which it then never frees.
        {"a tensor name of no tensor", QByteArray(model).replace("decoder.ln.bias", "decoder.lm.bias")},
        // So are these, whose tensors differ from what the header's numbers make of them.
        {"one bit flipped in the text context (448 to 449)", patched(model, 4 + 4 * 5, 449)},
        {"one bit flipped in the audio context (1500 to 1501)", patched(model, 4 + 4 * 1, 1501)},
        {"a matrix's two extents swapped (64 x 256 f16 to 256 x 64)",
         withMatrixHeader(model, "decoder.blocks.0.mlp.0.weight", 1, 256, 64)},
        {"an f16 matrix written as f32 of half its rows (64 x 256 to 64 x 128)",
         withMatrixHeader(model, "decoder.blocks.0.mlp.0.weight", 0, 64, 128)},
    };
    std::vector<std::pair<std::string, std::filesystem::path>> files{
        {"a missing file", folder.filePath(QStringLiteral("ggml-missing.bin")).toStdString()}};
    for (const auto& [name, bytes] : damaged) {
        QFile file(folder.filePath(QStringLiteral("ggml-%1.bin").arg(files.size())));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        files.emplace_back(name, file.fileName().toStdString());
    }
    const QByteArray speech(AudioConstants::bytesPerFrame * 40, '\0');

    for (const auto& [name, path] : files) {
        const testing::LogCapture log;
        const auto events = dictate(path, speech, worker);
        QStringList described;
        for (const auto& event : events) {
            described.append(describe(event));
        }
        EXPECT_THAT(described,
                    ElementsAre(R"(event(type: "TRANSCRIBING", details: ""))",
                                R"(serverError(code: "OFFLINE", message: "On-device transcription failed"))"))
            << name;
        EXPECT_THROW(WhisperContext::create(path), WhisperError);
        EXPECT_FALSE(log.anyContains(QStringLiteral("whisper.cpp:")))
            << name << ": whisper.cpp read the file";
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
