// The cloud dictation session against the gateway fake on loopback (plaintext), in two runs:
// - 60 s of audio streamed as fast as the call takes it (the pacer's frame-to-frame waits skipped): frames
//   per second, and the process's CPU time per second of audio (client and fake together);
// - 10 s of audio at real-time pace, as in a dictation.
// For both, the time from the fake handing a final transcript to gRPC to the session's `final` event
// reaching its consumer (p50, p99, max; goal: p99 under 2 ms).
//
//   build/bench/gateway/gateway_bench [seconds of audio for the first run]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <sys/resource.h>

#include "Percentiles.h"
#include "audio/AudioConstants.h"
#include "audio/Pacer.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "core/ThreadHandle.h"
#include "network/DictationSession.h"
#include "network/FakeGateway.h"
#include "network/GatewayClient.h"

namespace {

using namespace pelm;
using Milliseconds = std::chrono::duration<double, std::milli>;

Q_LOGGING_CATEGORY(lcGatewayBench, "com.pelm.bench.GatewayBench")

// Steady time that jumps over every wait of one frame or less, so the pacer sends as fast as the call
// takes its frames; longer waits (the bounded wait after the stop request) take real time.
class SkipAheadClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now() + Duration(skipped_.load()); }

    std::unique_ptr<Alarm> setAlarm(TimePoint deadline, std::function<void()> ring) override {
        const Duration wait = deadline - now();
        if (wait > std::chrono::milliseconds(AudioConstants::frameDurationMs)) {
            return SteadyClock::instance().setAlarm(deadline - Duration(skipped_.load()), std::move(ring));
        }
        if (wait > Duration::zero()) {
            skipped_ += wait.count();
        }
        auto alarm = std::make_unique<PostedAlarm>();
        ThreadHandle::current().post([alive = alarm->alive, ring = std::move(ring)] {
            if (*alive) {
                ring();
            }
        });
        return alarm;
    }

private:
    struct PostedAlarm final : Alarm {
        ~PostedAlarm() override { *alive = false; }
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };

    std::atomic<Duration::rep> skipped_{0};
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QCoro::Task<> collectFinals(AsyncStream<TranscriptEvent>& incoming, std::vector<Clock::TimePoint>& arrivals,
                            std::stop_token stop) {
    for (;;) {
        std::optional<TranscriptEvent> event = co_await incoming.next(stop);
        if (!event) {
            co_return;
        }
        if (std::holds_alternative<transcript::Final>(*event)) {
            arrivals.push_back(std::chrono::steady_clock::now());
        }
    }
}

QCoro::Task<> runSession(DictationSession& session, bool& failed) {
    try {
        co_await session.run();
    } catch (...) {
        failed = true;
    }
    QCoreApplication::quit();
}

struct Outcome {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::vector<double> finalLatenciesMs;
};

// One dictation of `frames` frames, all captured before the call opens, paced by `clock`; the fake sends a
// final transcript after every `framesPerFinal`-th frame and one after the stop request.
std::optional<Outcome> dictate(int frames, int framesPerFinal, Clock& clock) {
    testing::CallScript script;
    for (int frame = framesPerFinal; frame <= frames; frame += framesPerFinal) {
        script.onFrame(static_cast<std::size_t>(frame),
                       {testing::transcriptReply("words " + std::to_string(frame), true)});
    }
    script.onStop({testing::transcriptReply("the end", true)});
    testing::FakeGateway fake;
    fake.setDefaultScript(script);

    GatewayClient client(GatewayClient::Config(QStringLiteral("127.0.0.1"), fake.port(), false));
    Pacer pacer(AudioConstants::frameDurationMs, AudioConstants::frameDurationMs * frames);
    for (int n = 0; n < frames; ++n) {
        pacer.enqueue(AudioFrame(QByteArray(AudioConstants::bytesPerFrame, static_cast<char>(n)),
                                 static_cast<std::uint64_t>(n + 1), AudioConstants::frameDurationMs * n,
                                 AudioConstants::frameDurationMs));
    }
    pacer.closeCapture();
    DictationSession session(
        client, pacer,
        {QStringLiteral("en-US"), true, QStringLiteral("MY_STYLE"), QString(), {}, false, false, QString()},
        clock);

    std::vector<Clock::TimePoint> arrivals;
    bool failed = false;
    TaskScope consumer(lcGatewayBench());
    auto started = client.start();
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    consumer.launch(collectFinals(session.incoming(), arrivals, consumer.stopToken()));
    auto run = runSession(session, failed);
    QCoreApplication::exec();
    Outcome outcome;
    outcome.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    outcome.cpuSeconds = cpuSeconds() - cpuBefore;
    consumer.requestStop();

    const std::vector<testing::CallRecord> calls = fake.calls();
    if (failed || calls.size() != 1 || calls[0].frameSeqs().size() != static_cast<std::size_t>(frames) ||
        arrivals.size() != calls[0].replyTimes.size()) {
        std::fprintf(stderr, "gateway: the dictation did not go through (failed %d, calls %zu, finals %zu)\n",
                     failed ? 1 : 0, calls.size(), arrivals.size());
        return std::nullopt;
    }
    for (std::size_t n = 0; n < arrivals.size(); ++n) {
        outcome.finalLatenciesMs.push_back(Milliseconds(arrivals[n] - calls[0].replyTimes[n]).count());
    }
    return outcome;
}

void printLatencies(const char* when, const std::vector<double>& latencies) {
    std::printf(
        "gateway: %s, fake's final transcript to the final event (%zu finals): %s (goal: p99 under 2 ms)\n",
        when, latencies.size(), bench::describePercentiles(latencies, {0.50, 0.99}).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int framesPerSecond = 1000 / static_cast<int>(AudioConstants::frameDurationMs);
    constexpr int kPacedSeconds = 10;

    std::printf("gateway: streaming %d s of audio to the fake on loopback as fast as it takes it...\n",
                seconds);
    SkipAheadClock skipAhead;
    const std::optional<Outcome> flood = dictate(seconds * framesPerSecond, 10, skipAhead);
    if (!flood) {
        return 1;
    }
    const int frames = seconds * framesPerSecond;
    std::printf("gateway: %d frames in %.3f s: %.0f frames/s (%.0fx real time)\n", frames, flood->wallSeconds,
                frames / flood->wallSeconds, seconds / flood->wallSeconds);
    std::printf("gateway: CPU %.3f s in all, %.2f ms per second of audio (client and fake in one process)\n",
                flood->cpuSeconds, 1000.0 * flood->cpuSeconds / seconds);
    printLatencies("while flooding", flood->finalLatenciesMs);

    std::printf("gateway: streaming %d s of audio at real-time pace...\n", kPacedSeconds);
    const std::optional<Outcome> paced = dictate(kPacedSeconds * framesPerSecond, 2, SteadyClock::instance());
    if (!paced) {
        return 1;
    }
    std::printf("gateway: CPU %.2f ms per second of audio at real-time pace\n",
                1000.0 * paced->cpuSeconds / kPacedSeconds);
    printLatencies("at real-time pace", paced->finalLatenciesMs);
    return 0;
}
