// Three figures of the hotkey path on a real X server:
//   1. the time from a key press sent to the X server (XTEST, from a connection of the bench's own) to the
//      engine's sessionStart, for push-to-talk with a minimum hold of 0 (p50, p99, max);
//   2. the idle wake-ups per second of the tap's thread ("pelm-eventtap") and of the main thread, with the
//      tap running and no key pressed (context switches counted by the kernel);
//   3. what judging a click costs the tap's thread (its context switches and processor time per click),
//      for clicks into a window that openbox framed, started for the bench;
//   4. what a moving pointer costs the tap's thread, per motion, at a mouse's 125 reports a second.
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

#include <QApplication>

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
#include "support/WindowManager.h"

// After every other header, for its macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace pelm;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The kernel's folder of the thread named `name` (the first one), or of the process's main thread for an
// empty name.
std::optional<std::filesystem::path> threadFolder(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        const bool isMain = task.path().filename() == std::to_string(::getpid());
        if (name.empty() ? isMain : comm == name) {
            return task.path();
        }
    }
    return std::nullopt;
}

// Voluntary plus involuntary context switches of the thread named `name`, as threadFolder() finds it.
std::optional<long> contextSwitches(const std::string& name) {
    const auto folder = threadFolder(name);
    if (!folder) {
        return std::nullopt;
    }
    std::ifstream status(*folder / "status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The processor time of the thread named `name` so far, in nanoseconds (the first field of schedstat).
std::optional<long long> processorTime(const std::string& name) {
    const auto folder = threadFolder(name);
    long long nanoseconds = 0;
    if (!folder || !(std::ifstream(*folder / "schedstat") >> nanoseconds)) {
        return std::nullopt;
    }
    return nanoseconds;
}

// What the tap's thread spends from the construction of this on: its wake-ups (context switches) and
// processor time.
class TapThreadCost {
public:
    TapThreadCost() : switches_(contextSwitches("pelm-eventtap")), time_(processorTime("pelm-eventtap")) {}

    // "tap thread W wake-ups and T µs of processor per `what`" averaged over `count` of them; empty when the
    // thread could not be read.
    std::string per(int count, const char* what) const {
        const auto switches = contextSwitches("pelm-eventtap");
        const auto time = processorTime("pelm-eventtap");
        if (!switches_ || !time_ || !switches || !time) {
            return {};
        }
        char text[128];
        std::snprintf(text, sizeof text, "tap thread %.2f wake-ups and %.1f µs of processor per %s",
                      static_cast<double>(*switches - *switches_) / count,
                      static_cast<double>(*time - *time_) / 1000.0 / count, what);
        return text;
    }

private:
    std::optional<long> switches_;
    std::optional<long long> time_;
};

// Clicks into the middle of a window of the bench's own, framed by the running window manager, each once
// the tap has judged the one before; prints the tap thread's cost per click. False when the tap judged
// none of them.
QCoro::Task<bool> measureClicks(int clicks, Display* display, LastPress& lastPress) {
    auto& clock = SteadyClock::instance();
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 300, 200, 0, 0, 0);
    XStoreName(display, window, "click target");
    XMapWindow(display, window);
    XSync(display, False);
    co_await sleepFor(clock, 1s);  // framed, placed and shown
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 150, 100, &x, &y, &child);
    const TapThreadCost cost;
    int counted = 0;
    for (int n = 0; n < clicks; ++n) {
        const std::optional<DesktopTime> before = lastPress.time();
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        for (int wait = 0; wait < 200 && lastPress.time() == before; ++wait) {
            co_await sleepFor(clock, 1ms);
        }
        counted += lastPress.time() != before ? 1 : 0;
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        co_await sleepFor(clock, 10ms);
    }
    std::printf("a click into a framed window, %d clicks (%d counted): %s\n", clicks, counted,
                cost.per(clicks, "click").c_str());
    XDestroyWindow(display, window);
    XSync(display, False);
    co_return counted > 0;
}

// Moves the pointer one pixel at a time, a mouse's report every 8 ms; prints the tap thread's cost per
// motion.
QCoro::Task<> measurePointerMoves(int moves, Display* display) {
    auto& clock = SteadyClock::instance();
    const TapThreadCost cost;
    for (int n = 0; n < moves; ++n) {
        XTestFakeMotionEvent(display, -1, 200 + n % 200, 300, CurrentTime);
        XFlush(display);
        co_await sleepFor(clock, 8ms);
    }
    std::printf("a moving pointer, %d motions 8 ms apart: %s\n", moves, cost.per(moves, "motion").c_str());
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
    const bool clicksJudged = co_await measureClicks(presses, display, lastPress);
    co_await measurePointerMoves(presses, display);
    tap.stop();
    if (!clicksJudged) {
        std::fprintf(stderr, "the tap judged none of the clicks\n");
    }
    QCoreApplication::exit(clicksJudged ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display: run inside scripts/desktop-session\n");
        return 1;
    }
    const pelm::testing::WindowManager manager;
    if (!manager.running()) {
        std::fprintf(stderr, "openbox did not start\n");
        return 1;
    }
    auto task = measure(presses, idleSeconds, display);
    const int status = app.exec();
    XCloseDisplay(display);
    return status;
}
