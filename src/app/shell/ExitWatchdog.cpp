/*
 * Runs a thread that sleeps on a pipe until arm() writes to it, and then checks every 250 ms how
 * long the main thread has been still. arm() and beat() share only atomics and the pipe with that
 * thread, so neither takes a lock.
 */
#include "app/shell/ExitWatchdog.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace pelm {
namespace {

using namespace std::chrono_literals;

// How often an armed watch looks at the main thread's beat.
constexpr auto kLookEvery = 250ms;
// The byte the destructor sends: a signal's number is never 0.
constexpr unsigned char kStopByte = 0;

std::chrono::steady_clock::rep nowTicks() noexcept {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds stallLimit) : stallLimit_(stallLimit) {
    int ends[2];
    // Non-blocking ends keep a write in a signal handler from hanging on a full pipe, and let the
    // read loop in watch() stop once the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the exit watchdog's pipe");
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    thread_ = std::thread([this] { watch(); });
}

ExitWatchdog::~ExitWatchdog() {
    [[maybe_unused]] const ssize_t written = ::write(writeEnd_, &kStopByte, 1);
    // The thread still uses the read end, so it has to finish before the ends are closed.
    thread_.join();
    ::close(writeEnd_);
    ::close(readEnd_);
}

void ExitWatchdog::arm(int signalNumber) noexcept {
    int none = 0;
    // Only the first signal replaces the 0, so later ones neither change the number nor write a
    // byte.
    if (signalNumber <= 0 || !signal_.compare_exchange_strong(none, signalNumber)) {
        return;
    }
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd_, &byte, 1);
}

void ExitWatchdog::beat() noexcept {
    lastBeat_.store(nowTicks());
}

void ExitWatchdog::watch() {
    ::pthread_setname_np(::pthread_self(), "pelm-exitwatch");
    std::chrono::steady_clock::rep armedAt = 0;
    for (;;) {
        pollfd wake{readEnd_, POLLIN, 0};
        const int timeout = armedAt == 0 ? -1 : static_cast<int>(kLookEvery.count());
        if (::poll(&wake, 1, timeout) > 0) {
            unsigned char byte = 0;
            while (::read(readEnd_, &byte, 1) == 1) {
                if (byte == kStopByte) {
                    return;
                }
                if (armedAt == 0) {
                    armedAt = nowTicks();
                }
            }
        }
        if (armedAt == 0) {
            continue;
        }
        // Beats from before the arming do not count: armed at 10 s with the last beat at 4 s, the
        // stall is measured from 10 s.
        const auto stillSince = std::chrono::steady_clock::duration(std::max(armedAt, lastBeat_.load()));
        if (std::chrono::steady_clock::now().time_since_epoch() - stillSince < stallLimit_) {
            continue;
        }
        [[maybe_unused]] const ssize_t said =
            ::write(STDERR_FILENO, kEndingMessage, std::strlen(kEndingMessage));
        [[maybe_unused]] const ssize_t ended = ::write(STDERR_FILENO, "\n", 1);
        // Ended by the signal that asked for the quit, as without a handler of ours.
        const int signalNumber = signal_.load();
        std::signal(signalNumber, SIG_DFL);
        // If the default action does not end the process, raise() returns and the exit below does
        // it, with 143 for signal 15.
        std::raise(signalNumber);
        ::_exit(128 + signalNumber);
    }
}

}  // namespace pelm
