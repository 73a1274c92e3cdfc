#pragma once
// Ends the process once its main thread has stood still for too long after a quit signal. The shutdown is
// bounded only while the main thread turns; one blocked in a call that never returns (an X server that
// stops answering, a thread that never joins) would otherwise keep the program, its hotkeys and its
// clipboard forever. The watch runs on a thread of its own, woken by arm(), which a signal handler may call;
// the main thread shows that it turns with beat(). At the limit it says so on standard error and ends the
// process by the signal that asked it to quit.

#include <atomic>
#include <chrono>
#include <thread>

namespace pelm {

class ExitWatchdog {
public:
    explicit ExitWatchdog(std::chrono::milliseconds stallLimit);
    // Stops the watch (armed or not) and joins its thread.
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

    // Starts the watch for a quit asked by `signalNumber`; later calls change nothing. Async-signal-safe.
    void arm(int signalNumber) noexcept;
    // The main thread turns. Any thread.
    void beat() noexcept;

    // What the watchdog writes to standard error before it ends the process.
    static constexpr char kEndingMessage[] =
        "pelm: the main thread stood still during the shutdown; ending now";

private:
    void watch();

    const std::chrono::milliseconds stallLimit_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::atomic<int> signal_{0};
    std::atomic<std::chrono::steady_clock::rep> lastBeat_{0};
    std::thread thread_;
};

}  // namespace pelm
