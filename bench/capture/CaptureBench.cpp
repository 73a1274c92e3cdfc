// CPU cost of microphone capture: records the default source for some seconds, frames and levels
// consumed on the main thread as the application does, and prints the process's CPU time per second of
// captured audio. Needs a sound server:
//
//   scripts/desktop-session build/bench/capture/capture_bench [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sys/resource.h>

#include "audio/AudioCapture.h"
#include "audio/AudioConstants.h"
#include "audio/TraceWriter.h"
#include "core/Clock.h"
#include "core/Sleep.h"
#include "platform/linux/PulseAudioMicrophone.h"

namespace {

using namespace pelm;

// User plus system time of every thread of the process.
std::chrono::microseconds processCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    // The two microsecond parts can add up to more than a second, and the chrono sum carries it:
    // 600000 and 700000 add 1.3 s.
    const auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

// CPU time of each of the process's threads by name, in nanoseconds (Linux's scheduler statistics).
std::map<std::string, long long> threadCpuTimes() {
    std::map<std::string, long long> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::ifstream statFile(task.path() / "schedstat");
        std::string name;
        long long nanoseconds = 0;
        // A thread can end between the directory listing and the reads. Its files then yield
        // nothing and it is skipped.
        if (std::getline(commFile, name) && statFile >> nanoseconds) {
            // Threads that share a name are added up under one entry.
            times[name] += nanoseconds;
        }
    }
    return times;
}

// `count` is written through a reference, so the caller's variable must outlive this task. The
// loop ends when the stream gives no value.
QCoro::Task<> countFrames(AsyncStream<AudioFrame>& frames, long& count) {
    while (std::optional<AudioFrame> frame = co_await frames.next()) {
        ++count;
    }
}

// Levels are taken and dropped, so the cost of consuming them is measured too.
QCoro::Task<> readLevels(AsyncStream<float>& levels) {
    while (std::optional<float> level = co_await levels.next()) {
    }
}

QCoro::Task<> measure(AudioCapture& capture, std::chrono::seconds duration, int& status) {
    long frames = 0;
    // Both consumers are already waiting on their streams when capture starts.
    auto frameTask = countFrames(capture.frameStream(), frames);
    auto levelTask = readLevels(capture.amplitudeStream());
    try {
        co_await capture.start();
    } catch (const CaptureError& error) {
        std::fprintf(stderr, "capture: cannot start: %s\n", error.what());
        status = 1;
        QCoreApplication::quit();
        co_return;
    }
    // The baselines are taken once capture has started, so the cost of opening the source stays
    // out of the result.
    const auto cpuBefore = processCpuTime();
    const auto threadsBefore = threadCpuTimes();
    const long framesBefore = frames;
    co_await sleepFor(SteadyClock::instance(), duration);
    const auto cpu = processCpuTime() - cpuBefore;
    const auto threadsAfter = threadCpuTimes();
    const long framesCaptured = frames - framesBefore;
    capture.stop();
    // Each consumer returns only at its stream's end, which has to follow from the stop above.
    // Waiting here keeps `frames` alive while it is still being counted into.
    co_await std::move(frameTask);
    co_await std::move(levelTask);
    // Without this exit, the figures below would divide by zero seconds of audio.
    if (framesCaptured == 0) {
        std::fprintf(stderr, "capture: the microphone delivered no frame\n");
        status = 1;
        QCoreApplication::quit();
        co_return;
    }

    // The audio's length comes from the frames delivered, not from the time slept.
    const double audioSeconds =
        static_cast<double>(framesCaptured) * AudioConstants::frameDurationMs / 1000.0;
    const double cpuMs = std::chrono::duration<double, std::milli>(cpu).count();
    std::printf(
        "capture: %.1f s of audio, %.1f ms of CPU: %.2f ms per second of audio = %.3f%% of one core "
        "(goal: under 1%%)\n",
        audioSeconds, cpuMs, cpuMs / audioSeconds, cpuMs / audioSeconds / 10.0);
    for (const auto& [name, nanoseconds] : threadsAfter) {
        // A thread name missing from the baseline counts from zero.
        const auto before = threadsBefore.find(name);
        const double ms =
            static_cast<double>(nanoseconds - (before != threadsBefore.end() ? before->second : 0)) / 1e6;
        std::printf("capture:   thread %-15s %.2f ms per second of audio\n", name.c_str(), ms / audioSeconds);
    }
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to one second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir traceFolder;
    PulseAudioMicrophone microphone;
    AudioCapture capture(microphone, makeAudioTraceWriter(traceFolder.path().toStdString()));
    int status = 0;
    // The task runs up to its first wait here and continues under `exec`. It refers to `capture`
    // and `status`, which live until main returns.
    auto task = measure(capture, std::chrono::seconds(seconds), status);
    app.exec();
    return status;
}
