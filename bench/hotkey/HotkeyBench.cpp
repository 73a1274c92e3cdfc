// Two figures of the hotkey path on a real X server:
//   1. the time from a key press sent to the X server (XTEST, from a connection of the bench's own) to the
//      engine's sessionStart, for push-to-talk with a minimum hold of 0 (p50, p99, max);
//   2. the idle wake-ups per second of the tap's thread ("pelm-eventtap") and of the main thread, with the
//      tap running and no key pressed (context switches counted by the kernel).
//
//   scripts/desktop-session build/bench/hotkey/hotkey_bench [presses] [idle seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "Percentiles.h"
#include "core/Clock.h"
#include "core/Sleep.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeyEngine.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardTap.h"

// After every other header, for its macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace pelm;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Voluntary plus involuntary context switches of the thread named `name` (the first one), or of the
// process's main thread for an empty name.
std::optional<long> contextSwitches(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        const bool isMain = task.path().filename() == std::to_string(::getpid());
        if (name.empty() ? !isMain : comm != name) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
        return total;
    }
    return std::nullopt;
}

QCoro::Task<> measure(int presses, int idleSeconds, Display* display) {
    auto& clock = SteadyClock::instance();
    SynthesizedTyping ownTyping;
    LastPress lastPress;
    const PTTBinding ptt{Keycode::rightOption, 0};
    HotkeyEngine engine(ptt, WandBinding::defaults(), HandsFreeBinding::defaults());
    EventTap tap(
        engine,
        std::make_unique<X11KeyboardTap>(clock, ownTyping, lastPress, std::make_shared<X11GrabRegistry>()),
        clock, ptt, WandBinding::defaults(), HandsFreeBinding::defaults());
    co_await tap.start();

    const KeyCode rightAlt = *x11KeycodeFromMac(Keycode::rightOption.rawValue);
    std::vector<double> latencies;
    std::vector<double> toTapThread;  // the X server and the tap thread's wake-up
    std::vector<double> toEngine;     // the hand-over to the main thread, the engine and its stream
    for (int n = 0; n < presses; ++n) {
        const auto sent = clock.now();
        XTestFakeKeyEvent(display, rightAlt, True, CurrentTime);
        XFlush(display);
        co_await engine.events().next();
        const auto started = clock.now();
        const auto seen = engine.pushToTalkHeldSince().value_or(started);
        latencies.push_back(Milliseconds(started - sent).count());
        toTapThread.push_back(Milliseconds(seen - sent).count());
        toEngine.push_back(Milliseconds(started - seen).count());
        XTestFakeKeyEvent(display, rightAlt, False, CurrentTime);
        XFlush(display);
        co_await engine.events().next();
        co_await sleepFor(clock, 10ms);
    }
    std::printf("key press to sessionStart, %d presses: %s\n", presses,
                bench::describePercentiles(latencies, {0.5, 0.99}).c_str());
    std::printf("  of which X server to tap thread: %s; tap thread to sessionStart: %s\n",
                bench::describePercentiles(toTapThread, {0.5, 0.99}).c_str(),
                bench::describePercentiles(toEngine, {0.5, 0.99}).c_str());

    co_await sleepFor(clock, 500ms);
    const auto tapBefore = contextSwitches("pelm-eventtap");
    const auto mainBefore = contextSwitches("");
    co_await sleepFor(clock, std::chrono::seconds(idleSeconds));
    const auto tapAfter = contextSwitches("pelm-eventtap");
    const auto mainAfter = contextSwitches("");
    if (tapBefore && tapAfter && mainBefore && mainAfter) {
        // The main thread's own sleep wakes it once at its end.
        std::printf("idle wake-ups per second over %d s: tap thread %.2f, main thread %.2f\n", idleSeconds,
                    static_cast<double>(*tapAfter - *tapBefore) / idleSeconds,
                    static_cast<double>(*mainAfter - *mainBefore) / idleSeconds);
    }
    tap.stop();
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display: run inside scripts/desktop-session\n");
        return 1;
    }
    auto task = measure(presses, idleSeconds, display);
    const int status = app.exec();
    XCloseDisplay(display);
    return status;
}
