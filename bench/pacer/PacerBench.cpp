// Release times of the pacer on the real clock: 2,000 frames queued up front, drained on the 25 ms
// schedule; prints how late each frame left compared with its due time (p50, p99, max).
//
//   build/bench/pacer/pacer_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>

#include "Percentiles.h"
#include "audio/AudioConstants.h"
#include "audio/Pacer.h"
#include "core/Clock.h"

namespace {

using namespace pelm;
using Milliseconds = std::chrono::duration<double, std::milli>;

QCoro::Task<> noteSend(std::vector<Clock::TimePoint>& sent) {
    sent.push_back(SteadyClock::instance().now());
    co_return;
}

QCoro::Task<> drainAll(Pacer& pacer, std::vector<Clock::TimePoint>& sent) {
    co_await pacer.drain(SteadyClock::instance(), [&sent](AudioFrame) { return noteSend(sent); });
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const auto frameDuration = std::chrono::milliseconds(AudioConstants::frameDurationMs);

    Pacer pacer(AudioConstants::frameDurationMs, AudioConstants::frameDurationMs * frames);
    for (int n = 0; n < frames; ++n) {
        pacer.enqueue(AudioFrame(QByteArray(AudioConstants::bytesPerFrame, '\0'),
                                 static_cast<std::uint64_t>(n + 1), AudioConstants::frameDurationMs * n,
                                 AudioConstants::frameDurationMs));
    }
    pacer.closeCapture();

    std::vector<Clock::TimePoint> sent;
    sent.reserve(static_cast<std::size_t>(frames));
    std::printf("pacer: releasing %d frames of %lld ms (%.0f s)...\n", frames,
                static_cast<long long>(AudioConstants::frameDurationMs),
                Milliseconds(frameDuration * frames).count() / 1000.0);
    const Clock::TimePoint start = SteadyClock::instance().now();
    auto task = drainAll(pacer, sent);
    app.exec();

    // Each frame's due time as the pacer computes it: one frame after the previous due time, or the
    // moment the previous frame went out when that was more than a frame late (a new schedule).
    std::vector<double> lateness;
    int newSchedules = 0;
    Clock::TimePoint due = start;
    for (std::size_t n = 0; n < sent.size(); ++n) {
        if (n > 0) {
            due += frameDuration;
            if (sent[n - 1] - due > frameDuration) {
                due = sent[n - 1];
                ++newSchedules;
            }
        }
        lateness.push_back(Milliseconds(sent[n] - due).count());
    }
    std::printf(
        "pacer: %zu frames sent; lateness against the schedule: %s (goal: p99 under 2 ms); %d new schedules "
        "after a stall\n",
        sent.size(), bench::describePercentiles(lateness, {0.50, 0.99}).c_str(), newSchedules);
    if (sent.size() != static_cast<std::size_t>(frames)) {
        std::fprintf(stderr, "pacer: %zu of %d frames left\n", sent.size(), frames);
        return 1;
    }
    return 0;
}
