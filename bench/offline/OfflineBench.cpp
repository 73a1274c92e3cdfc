// The on-device engine's cost on the same 10 s of speech and the same random-weight model with real
// "tiny" dimensions (4 layers, width 384, 6 heads):
//   1. the process's memory while a 10-minute dictation is gathered and transcribed (the peak);
//   2. the session's time from the end of the audio to its final event, on the machine as it is ("idle")
//      and then beside `--load` busy processes that the benchmark starts and ends itself ("loaded",
//      default: processors - 2 of them), against whisper.cpp called directly with the session's
//      parameters: in this process (whisper_full alone, and load + whisper_full + free, as the session
//      loads the model for every dictation), and as the reference, load + whisper_full + free in a process
//      of its own whose OpenMP threads wait passively, with processors - 2 threads (at most 8). Session,
//      bare call and reference take turns, each going first in turn, and each run gives paired ratios:
//      their median cancels the drift of a noisy machine. The goals: session / reference at most 1.05
//      idle and at most 1.2 loaded; the lines "RESULT" say whether they are met.
// It makes its model and speech itself (make_tiny_whisper_model, espeak-ng, sox) in a temporary folder.
//
//   build/bench/offline/offline_bench [runs, default 6] [--no-memory] [--load N, 0: idle only]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/prctl.h>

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

void quietLibraryLog(ggml_log_level, const char*, void*) {}

struct BareOutcome {
    Seconds load{};
    Seconds full{};
    Seconds total{};  // load, whisper_full, reading the segments, freeing
};

// whisper.cpp called directly, with the session's parameters but `threads` threads.
BareOutcome transcribeBare(const std::filesystem::path& model, const std::vector<float>& samples,
                           int threads) {
    BareOutcome outcome;
    const auto start = Clock::now();
    whisper_context* context = whisper_init_from_file_with_params(model.c_str(), whisperContextParams(true));
    const auto loaded = Clock::now();
    const whisper_full_params params = whisperFullParams(threads, "en");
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

// The reference: a bare load + whisper_full + free in a process of its own whose OpenMP threads wait
// passively (libgomp reads its wait policy when it loads, so only a new process can be given one), with
// the fixed thread count of processors - 2 (at most 8).
constexpr const char* kReferenceArgument = "--bare-reference";

int fixedThreadCount() {
    return std::clamp(activeProcessorCount() - 2, 1, 8);
}

std::optional<BareOutcome> transcribeReference(const std::filesystem::path& model, const QString& pcm) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    environment.remove(QStringLiteral("GOMP_SPINCOUNT"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(kReferenceArgument), QString::fromStdString(model.string()), pcm});
    if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    double load = 0;
    double full = 0;
    double total = 0;
    if (std::sscanf(process.readAllStandardOutput().constData(), "%lf %lf %lf", &load, &full, &total) != 3) {
        return std::nullopt;
    }
    return BareOutcome{Seconds(load), Seconds(full), Seconds(total)};
}

int runReference(const char* model, const char* pcmPath) {
    QFile file(QString::fromLocal8Bit(pcmPath));
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    whisper_log_set(&quietLibraryLog, nullptr);
    const BareOutcome outcome = transcribeBare(model, toFloats(file.readAll()), fixedThreadCount());
    std::printf("%.6f %.6f %.6f\n", outcome.load.count(), outcome.full.count(), outcome.total.count());
    return 0;
}

// The competing load: processes of this program that only spin, ended (killed) with this object. Each
// also dies with the benchmark, should it be killed first.
constexpr const char* kBusyArgument = "--busy";

[[noreturn]] void spinForever() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    volatile std::uint64_t counter = 0;
    for (;;) {
        counter = counter + 1;
    }
}

class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
            process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kBusyArgument)});
            process.waitForStarted();
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    ~BusyProcesses() {
        for (auto& process : processes_) {
            process->kill();
            process->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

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

void printRatio(const char* phase, const char* against, const std::vector<double>& session,
                const std::vector<double>& bare) {
    const std::vector<double> paired = pairedRatios(session, bare);
    const auto [lowest, highest] = std::minmax_element(paired.begin(), paired.end());
    std::printf(
        "offline: %s: ratio session / %s = %.3f median of paired runs (from %.3f to %.3f), %.3f of the "
        "medians, %.3f of the best runs\n",
        phase, against, bench::median(paired), *lowest, *highest,
        bench::median(session) / bench::median(bare), best(session) / best(bare));
}

struct Phase {
    int busyProcesses = 0;
    std::vector<double> session;         // end of audio to final
    std::vector<double> bareFull;        // whisper_full alone in this process
    std::vector<double> bareTotal;       // load + whisper_full + free in this process
    std::vector<double> referenceTotal;  // the same with passive waiting, fixed threads, own process
    bool failed = false;
};

constexpr double kIdleGoal = 1.05;
constexpr double kLoadedGoal = 1.2;

// Session, bare call and reference take turns, each going first in turn, so that the paired ratios
// cancel the drift of a noisy machine.
QCoro::Task<Phase> measurePhase(const std::filesystem::path& model, const QByteArray& speech,
                                const std::vector<float>& samples, const QString& referencePcm,
                                int busyProcesses, int runs, WorkerThread& worker) {
    Phase phase;
    phase.busyProcesses = busyProcesses;
    const char* name = busyProcesses == 0 ? "idle" : "loaded";
    const int sessionThreads = whisperThreadCount(activeProcessorCount());
    std::printf(
        "offline: %s: %d busy processes of ours; the session uses %d threads now; the reference %d "
        "threads with passive waiting\n",
        name, busyProcesses, sessionThreads, fixedThreadCount());
    const BusyProcesses load(busyProcesses);
    for (int run = 0; run < runs; ++run) {
        std::optional<SessionOutcome> outcome;
        std::optional<BareOutcome> bare;
        std::optional<BareOutcome> reference;
        for (int turn = 0; turn < 3; ++turn) {
            switch ((run + turn) % 3) {
                case 0:
                    outcome = co_await dictate(model, speech, worker);
                    break;
                case 1:
                    bare = transcribeBare(model, samples, sessionThreads);
                    break;
                default:
                    reference = transcribeReference(model, referencePcm);
                    break;
            }
        }
        if (outcome->failed || !reference) {
            std::fprintf(stderr, "offline: %s\n",
                         outcome->failed ? "the session failed" : "the reference failed");
            phase.failed = true;
            co_return phase;
        }
        phase.session.push_back(outcome->endToFinal.count());
        phase.bareFull.push_back(bare->full.count());
        phase.bareTotal.push_back(bare->total.count());
        phase.referenceTotal.push_back(reference->total.count());
        std::printf(
            "offline: %s run %d: session %.3f s; bare load + whisper_full + free %.3f s (whisper_full "
            "%.3f s); reference %.3f s (whisper_full %.3f s)\n",
            name, run + 1, phase.session.back(), phase.bareTotal.back(), bare->full.count(),
            phase.referenceTotal.back(), reference->full.count());
    }
    std::printf(
        "offline: %s: %d busy processes, %d s of speech, %d runs, median (best): session %.3f s "
        "(%.3f); bare %.3f s (%.3f); reference %.3f s (%.3f)\n",
        name, busyProcesses, kSpeechSeconds, runs, bench::median(phase.session), best(phase.session),
        bench::median(phase.bareTotal), best(phase.bareTotal), bench::median(phase.referenceTotal),
        best(phase.referenceTotal));
    printRatio(name, "bare whisper_full alone", phase.session, phase.bareFull);
    printRatio(name, "bare load + whisper_full + free", phase.session, phase.bareTotal);
    printRatio(name, "reference (passive waiting)", phase.session, phase.referenceTotal);
    co_return phase;
}

void printVerdict(const Phase& phase, double goal) {
    const double ratio = bench::median(pairedRatios(phase.session, phase.referenceTotal));
    std::printf(
        "offline: RESULT %s (%d busy processes): session %.3f s, reference %.3f s, ratio %.3f, goal at "
        "most %.2f: %s\n",
        phase.busyProcesses == 0 ? "idle" : "loaded", phase.busyProcesses, bench::median(phase.session),
        bench::median(phase.referenceTotal), ratio, goal, ratio <= goal ? "PASS" : "FAIL");
}

QCoro::Task<> measure(int runs, bool withMemory, int load, int& status) {
    QTemporaryDir folder;
    const std::filesystem::path model = folder.filePath(QStringLiteral("ggml-tiny-random.bin")).toStdString();
    const QString referencePcm = folder.filePath(QStringLiteral("speech.raw"));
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
    const char* waitPolicy = std::getenv("OMP_WAIT_POLICY");
    const char* spinCount = std::getenv("GOMP_SPINCOUNT");
    std::printf(
        "offline: %d processors available; OpenMP in this process: OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s\n",
        activeProcessorCount(), waitPolicy ? waitPolicy : "(unset)", spinCount ? spinCount : "(unset)");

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

    // 2. Latency: on this machine as it is, then beside busy processes of our own.
    const Phase idle = co_await measurePhase(model, *speech, samples, referencePcm, 0, runs, worker);
    Phase loaded;
    if (load > 0) {
        loaded = co_await measurePhase(model, *speech, samples, referencePcm, load, runs, worker);
    }
    if (idle.failed || loaded.failed) {
        status = 1;
    } else {
        printVerdict(idle, kIdleGoal);
        if (load > 0) {
            printVerdict(loaded, kLoadedGoal);
        }
    }
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kBusyArgument) == 0) {
        spinForever();
    }
    if (argc == 4 && std::strcmp(argv[1], kReferenceArgument) == 0) {
        return runReference(argv[2], argv[3]);
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured, also in a file
    int runs = 6;
    bool withMemory = true;
    int load = std::max(activeProcessorCount() - 2, 1);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-memory") {
            withMemory = false;
        } else if (argument == "--load" && i + 1 < argc) {
            load = std::max(0, std::atoi(argv[++i]));
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    int status = 0;
    auto task = measure(runs, withMemory, load, status);
    app.exec();
    return status;
}
