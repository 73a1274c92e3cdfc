// The on-device engine's cost on the same 10 s of speech and the same random-weight model with real
// "tiny" dimensions (4 layers, width 384, 6 heads):
//   1. the process's memory while a 10-minute dictation is gathered and transcribed (the peak);
//   2. the session's time from the end of the audio to its final event, against whisper.cpp called
//      directly with the same parameters: against whisper_full alone (the goal's measure) and against
//      load + whisper_full + free (the session loads and checks the model for every dictation). Bare and
//      session runs alternate in order (session first, then bare first), and each pair gives a ratio:
//      the median of these paired ratios cancels the drift of a noisy machine, so a 5 % difference
//      shows; the ratios of the medians and of the best runs are printed beside it.
// It makes its model and speech itself (make_tiny_whisper_model, espeak-ng, sox) in a temporary folder.
//
//   build/bench/offline/offline_bench [runs, default 6] [--no-memory]
// On a busy machine, pin it: taskset -c 0,1 build/bench/offline/offline_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Percentiles.h"
#include "audio/AudioConstants.h"
#include "core/WorkerThread.h"
#include "whisper/OfflineDictationSession.h"
#include "whisper/WhisperParameters.h"

namespace {

using namespace pelm;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kSpeechSeconds = 10;
constexpr int kDictationMinutes = 10;
const char* const kSentences =
    "Please send the quarterly report to the whole team by Friday. Remind everyone that the review meeting "
    "moved to Tuesday at ten, and ask Maria to bring the updated budget and the slides for the new project.";

bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "offline: %s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// Exactly 10 s of 16 kHz mono little-endian 16-bit speech.
std::optional<QByteArray> makeSpeech(const QTemporaryDir& folder) {
    const QString wav = folder.filePath(QStringLiteral("speech.wav"));
    const QString raw = folder.filePath(QStringLiteral("speech.raw"));
    if (!runTool(QStringLiteral("espeak-ng"), {"-v", "en", "-s", "150", "-w", wav, kSentences}) ||
        !runTool(QStringLiteral("sox"),
                 {wav, "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-L", raw,
                  "trim", "0", QString::number(kSpeechSeconds)})) {
        return std::nullopt;
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray pcm = file.readAll();
    if (pcm.size() != kSpeechSeconds * AudioConstants::sampleRate * AudioConstants::bytesPerSample) {
        std::fprintf(stderr, "offline: the synthesised speech is shorter than %d s\n", kSpeechSeconds);
        return std::nullopt;
    }
    return pcm;
}

std::vector<float> toFloats(const QByteArray& pcm) {
    std::vector<float> samples(static_cast<std::size_t>(pcm.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned char>(pcm[static_cast<qsizetype>(2 * i)]);
        const auto high = static_cast<unsigned char>(pcm[static_cast<qsizetype>(2 * i + 1)]);
        samples[i] = static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 32768.0f;
    }
    return samples;
}

void appendAsFrames(OfflineDictationSession& session, const QByteArray& pcm, std::uint64_t& seq) {
    for (qsizetype offset = 0; offset < pcm.size(); offset += AudioConstants::bytesPerFrame, ++seq) {
        session.append(AudioFrame(pcm.mid(offset, AudioConstants::bytesPerFrame), seq,
                                  static_cast<std::int64_t>(seq - 1) * AudioConstants::frameDurationMs,
                                  AudioConstants::frameDurationMs));
    }
}

// Kilobytes of the process's resident memory: now ("VmRSS") or at its peak ("VmHWM").
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::char_traits<char>::length(field) + 1);
        }
    }
    return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current size.
bool resetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    return static_cast<bool>(clearRefs.flush());
}

struct SessionOutcome {
    Seconds endToFinal{};
    long residentWhenGatheredKb = 0;  // after the last frame, before the transcription
    bool failed = false;
};

QCoro::Task<> awaitFinal(AsyncStream<TranscriptEvent>& events, SessionOutcome& outcome,
                         Clock::time_point& at) {
    while (std::optional<TranscriptEvent> event = co_await events.next()) {
        if (std::holds_alternative<transcript::Final>(*event)) {
            at = Clock::now();
        } else if (std::holds_alternative<transcript::ServerError>(*event)) {
            outcome.failed = true;
        }
    }
}

// One dictation of `pcm` through a session: the time from endCapture() to the final event.
QCoro::Task<SessionOutcome> dictate(const std::filesystem::path& model, const QByteArray& pcm,
                                    WorkerThread& worker) {
    OfflineDictationSession session(model, QStringLiteral("en"), {worker});
    SessionOutcome outcome;
    Clock::time_point finalAt{};
    auto events = awaitFinal(session.incoming(), outcome, finalAt);
    std::uint64_t seq = 1;
    appendAsFrames(session, pcm, seq);
    outcome.residentWhenGatheredKb = statusKilobytes("VmRSS:");
    auto running = session.run();
    const auto endOfAudio = Clock::now();
    session.endCapture();
    co_await std::move(running);
    co_await std::move(events);
    outcome.endToFinal = finalAt - endOfAudio;
    co_return outcome;
}

struct BareOutcome {
    Seconds load{};
    Seconds full{};
    Seconds total{};  // load, whisper_full, reading the segments, freeing
};

// whisper.cpp called directly, with the session's parameters.
BareOutcome transcribeBare(const std::filesystem::path& model, const std::vector<float>& samples) {
    BareOutcome outcome;
    const auto start = Clock::now();
    whisper_context* context = whisper_init_from_file_with_params(model.c_str(), whisperContextParams(true));
    const auto loaded = Clock::now();
    const whisper_full_params params = whisperFullParams(whisperThreadCount(activeProcessorCount()), "en");
    whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    const auto transcribed = Clock::now();
    std::string text;
    for (int i = 0; i < whisper_full_n_segments(context); ++i) {
        text += whisper_full_get_segment_text(context, i);
    }
    whisper_free(context);
    outcome.load = loaded - start;
    outcome.full = transcribed - loaded;
    outcome.total = Clock::now() - start;
    return outcome;
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// The paired ratios numerator[i] / denominator[i].
std::vector<double> pairedRatios(const std::vector<double>& numerator,
                                 const std::vector<double>& denominator) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < numerator.size(); ++i) {
        ratios.push_back(numerator[i] / denominator[i]);
    }
    return ratios;
}

void printRatio(const char* against, const std::vector<double>& session, const std::vector<double>& bare,
                const char* note) {
    const std::vector<double> paired = pairedRatios(session, bare);
    const auto [lowest, highest] = std::minmax_element(paired.begin(), paired.end());
    std::printf(
        "offline: ratio session / %s = %.3f median of paired runs (from %.3f to %.3f), %.3f of the medians, "
        "%.3f of the best runs (goal: at most 1.05)%s\n",
        against, bench::median(paired), *lowest, *highest, bench::median(session) / bench::median(bare),
        best(session) / best(bare), note);
}

void quietLibraryLog(ggml_log_level, const char*, void*) {}

QCoro::Task<> measure(int runs, bool withMemory, int& status) {
    QTemporaryDir folder;
    const std::filesystem::path model = folder.filePath(QStringLiteral("ggml-tiny-random.bin")).toStdString();
    std::printf("offline: making the model (4 layers, width 384, 6 heads) and %d s of speech...\n",
                kSpeechSeconds);
    const auto speech = makeSpeech(folder);
    if (!speech ||
        !runTool(QStringLiteral(PELM_MODEL_GENERATOR), {"--layers", "4", "--state", "384", "--heads", "6",
                                                        "--out", QString::fromStdString(model.string())})) {
        status = 1;
        QCoreApplication::quit();
        co_return;
    }
    const std::vector<float> samples = toFloats(*speech);
    whisper_log_set(&quietLibraryLog, nullptr);
    WorkerThread worker("whisper");
    std::printf("offline: %d threads for whisper.cpp (%d processors available)\n",
                whisperThreadCount(activeProcessorCount()), activeProcessorCount());

    // 1. Memory of a 10-minute dictation, first, while this process has allocated little.
    if (withMemory) {
        QByteArray tenMinutes;
        tenMinutes.reserve(speech->size() * kDictationMinutes * 60 / kSpeechSeconds);
        for (int i = 0; i < kDictationMinutes * 60 / kSpeechSeconds; ++i) {
            tenMinutes += *speech;
        }
        const long before = statusKilobytes("VmRSS:");
        if (!resetPeakMemory()) {
            std::printf("offline: cannot reset the peak memory; the peak below includes what came before\n");
        }
        const auto start = Clock::now();
        const SessionOutcome outcome = co_await dictate(model, tenMinutes, worker);
        const long peak = statusKilobytes("VmHWM:");
        std::printf(
            "offline: %d-minute dictation: resident %.1f MB before (%.1f MB of it the test's own audio), "
            "%.1f MB with the audio gathered (+%.1f MB), peak %.1f MB while transcribing (+%.1f MB); "
            "transcribed in %.0f s%s\n",
            kDictationMinutes, before / 1024.0, tenMinutes.size() / 1048576.0,
            outcome.residentWhenGatheredKb / 1024.0, (outcome.residentWhenGatheredKb - before) / 1024.0,
            peak / 1024.0, (peak - before) / 1024.0, Seconds(Clock::now() - start).count(),
            outcome.failed ? " (failed)" : "");
    }

    // 2. Latency, session and bare calls taking turns, each going first in every other pair.
    std::vector<double> session;
    std::vector<double> bareFull;
    std::vector<double> bareTotal;
    std::vector<double> bareLoad;
    for (int run = 0; run < runs; ++run) {
        const bool bareFirst = run % 2 == 1;
        BareOutcome bare;
        if (bareFirst) {
            bare = transcribeBare(model, samples);
        }
        const SessionOutcome outcome = co_await dictate(model, *speech, worker);
        if (outcome.failed) {
            std::fprintf(stderr, "offline: the session failed\n");
            status = 1;
            QCoreApplication::quit();
            co_return;
        }
        if (!bareFirst) {
            bare = transcribeBare(model, samples);
        }
        session.push_back(outcome.endToFinal.count());
        bareFull.push_back(bare.full.count());
        bareTotal.push_back(bare.total.count());
        bareLoad.push_back(bare.load.count());
        std::printf(
            "offline: run %d (%s first): session %.3f s; "
            "bare whisper_full %.3f s, with load and free %.3f s\n",
            run + 1, bareFirst ? "bare" : "session", session.back(), bareFull.back(), bareTotal.back());
    }
    std::printf(
        "offline: %d s of speech, %d runs, median (best): session, end of audio to final %.3f s (%.3f); bare "
        "whisper_full %.3f s (%.3f); model load %.3f s; load + whisper_full + free %.3f s (%.3f)\n",
        kSpeechSeconds, runs, bench::median(session), best(session), bench::median(bareFull), best(bareFull),
        bench::median(bareLoad), bench::median(bareTotal), best(bareTotal));
    printRatio("whisper_full alone", session, bareFull,
               "; the session also loads, checks and frees the model for every dictation");
    printRatio("(load + whisper_full + free)", session, bareTotal, "");
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured, also in a file
    int runs = 6;
    bool withMemory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-memory") {
            withMemory = false;
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    int status = 0;
    auto task = measure(runs, withMemory, status);
    app.exec();
    return status;
}
