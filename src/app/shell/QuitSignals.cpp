/*
 * Turns quit signals into a Qt signal by way of a non-blocking pipe. The handler arms the watchdog
 * and writes the signal number; the notifier then calls drain on the event loop, which starts the
 * regular beats and emits quitRequested. The handler reaches its objects through two globals, so
 * they are set before the handlers are installed and cleared only after the default handlers are
 * back.
 */
#include "app/shell/QuitSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace pelm {
namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// The write end and the watchdog the handler uses: a signal handler can reach nothing else.
volatile std::sig_atomic_t gWriteEnd = -1;
std::atomic<ExitWatchdog*> gWatchdog{nullptr};

extern "C" void onQuitSignal(int signalNumber) {
    // The write may change errno, and the interrupted code could be about to read it.
    const int savedErrno = errno;
    if (ExitWatchdog* const watchdog = gWatchdog.load()) {
        watchdog->arm(signalNumber);
    }
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: a quit is already on its way then.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(std::chrono::milliseconds stallLimit, QObject* parent)
    : QObject(parent), watchdog_(std::make_unique<ExitWatchdog>(stallLimit)) {
    if (gWriteEnd != -1) {
        throw std::logic_error("only one QuitSignals may exist");
    }
    gWatchdog = watchdog_.get();
    beats_.setInterval(250);
    connect(&beats_, &QTimer::timeout, this, [this] { watchdog_->beat(); });
    int ends[2];
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the read loop in
    // drain stops once the pipe is empty. Close-on-exec keeps the pipe out of programs started by
    // this one.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the quit-signal pipe");
    }
    readEnd_ = ends[0];
    gWriteEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    for (const int signalNumber : kQuitSignals) {
        ::signal(signalNumber, SIG_DFL);
    }
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    notifier_.reset();
    gWatchdog = nullptr;
    ::close(static_cast<int>(gWriteEnd));
    gWriteEnd = -1;
    ::close(readEnd_);
}

// Signals that arrived together are merged into one quitRequested carrying the last number; 0
// means nothing was read.
void QuitSignals::drain() {
    unsigned char byte = 0;
    int last = 0;
    while (::read(readEnd_, &byte, 1) == 1) {
        last = byte;
    }
    if (last != 0) {
        watchdog_->beat();
        beats_.start();
        emit quitRequested(last);
    }
}

}  // namespace pelm
