// The dictation controller with the real cloud engine against the in-process gateway fake, which answers
// the stop at once with a final transcript, over many push-to-talk dictations of a quarter of a second:
// (a) the time from that final transcript (the fake handing it to gRPC) to the injector being called with
//     its text (goal: p99 under 5 ms);
// (b) on a desktop, the time from the end of the dictation (the controller's stop, which the hotkey's
//     release calls) to the text being present in a real window, pasted by the real injector through the
//     clipboard (goal: p99 under 50 ms). The window is the desktop tests' target application.
// Prints the machine's load beside the figures.
//
//   build/bench/dictation/dictation_bench [dictations]                  (a)
//   scripts/desktop-session build/bench/dictation/dictation_bench [dictations]   (a) and (b)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLoggingCategory>

#include "DesktopTarget.h"
#include "Percentiles.h"
#include "controller/RealEngines.h"
#include "controller/SessionControllerHarness.h"
#include "inject/InjectionStrategies.h"
#include "network/FakeGateway.h"

namespace {

using namespace pelm;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int kWarmUp = 5;
const char* const kTranscript = "the quick brown fox ";

std::string machineLoad() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen + " on " +
           std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// Ten frames of a tone loud enough for the microphone to count as live.
std::vector<std::uint8_t> tone() {
    std::vector<std::uint8_t> pcm(8000);
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        pcm[i + 1] = static_cast<std::uint8_t>((i / 2) % 16 < 8 ? 0x10 : 0xF0);
    }
    return pcm;
}

// The gateway fake answering every stop with the transcript, and the controller on the cloud engine.
struct CloudDictations {
    explicit CloudDictations(std::optional<TextInjector> injector = std::nullopt,
                             FocusCapturer* focus = nullptr)
        : engines(scriptedGateway().port()), f(true, &engines.factory, std::move(injector), focus) {
        StoredEngineSettings settings;
        settings.saveAudioRecordings = false;
        f.controller.setEngineSettings(settings);
        f.controller.setIsSignedIn(true);
    }

    testing::FakeGateway& scriptedGateway() {
        testing::CallScript script;
        script.onStop({testing::transcriptReply(kTranscript, true)});
        gateway.setDefaultScript(script);
        return gateway;
    }

    // Starts the `number`-th dictation (from 1) and speaks into it until the gateway has every frame, as
    // at the end of a real dictation, whose frames arrive in real time. False when it did not start.
    bool speak(std::size_t number) {
        testing::Started starting(f.controller.beginSession(SessionSource::ptt));
        testing::runUntil([&] { return starting.done(); }, 30s);
        if (f.controller.uiState() != SessionUIState::recording(SessionSource::ptt)) {
            std::fprintf(stderr, "dictation %zu did not start\n", number);
            return false;
        }
        f.microphone.deliver(pcm);
        testing::runUntil(
            [&] {
                const auto calls = gateway.calls();
                return f.controller.micLive() && calls.size() == number &&
                       calls.back().frameSeqs().size() == pcm.size() / 800;
            },
            30s);
        f.clock.advance(1s);
        return true;
    }

    testing::FakeGateway gateway;
    testing::RealEngines engines;
    testing::ControllerFixture f;
    const std::vector<std::uint8_t> pcm = tone();
};

// (a) Final transcript to the injector's call, with the recording injector.
bool finalToInjector(int dictations) {
    CloudDictations cloud;
    std::vector<double> millis;
    for (std::size_t number = 1; number <= static_cast<std::size_t>(kWarmUp + dictations); ++number) {
        if (!cloud.speak(number)) {
            return false;
        }
        testing::Started stopping(cloud.f.controller.endSession());
        testing::runUntil([&] { return stopping.done() && cloud.f.injected->calledAt.size() == number; },
                          30s);
        const std::vector<testing::CallRecord> calls = cloud.gateway.calls();
        if (calls.back().replyTimes.empty()) {
            std::fprintf(stderr, "dictation %zu: the gateway did not answer\n", number);
            return false;
        }
        if (number > kWarmUp) {
            millis.push_back(
                Milliseconds(cloud.f.injected->calledAt.back() - calls.back().replyTimes.back()).count());
        }
    }
    std::printf("(a) final transcript handed to gRPC -> injector called: %s (goal: p99 under 5 ms)\n",
                bench::describePercentiles(millis, {0.5, 0.99}).c_str());
    return true;
}

// (b) The stop to the text in the target's field, through the clipboard.
bool stopToTextInWindow(int dictations) {
    bench::InjectionPlatform platform;
    if (!platform.start()) {
        std::fprintf(stderr, "(b) no accessibility bus: run inside scripts/desktop-session\n");
        return false;
    }
    bench::Target target(QStringLiteral(PELM_INJECT_TARGET));
    if (!bench::waitFor([&] { return target.pid != 0; }, 20s)) {
        std::fprintf(stderr, "(b) the target application did not start\n");
        return false;
    }
    target.send(QStringLiteral("focus text"));
    FocusCapturer focus(platform.windows, platform.accessibility);
    if (!bench::waitFor([&] { return focus.capture().pid() == target.pid; })) {
        std::fprintf(stderr, "(b) the target's field did not get the focus\n");
        return false;
    }

    CloudDictations cloud(TextInjector(TextInjector::Strategies{
                              std::make_shared<ClipboardInjectionStrategy>(platform.desktop(), 200)}),
                          &focus);
    const QString expected = QString::fromLatin1(kTranscript).trimmed();
    std::vector<double> millis;
    for (std::size_t number = 1; number <= static_cast<std::size_t>(kWarmUp + dictations); ++number) {
        target.send(QStringLiteral("set text "));
        if (!bench::waitFor([&] { return target.text.isEmpty(); }) || !cloud.speak(number)) {
            std::fprintf(stderr, "(b) dictation %zu could not begin\n", number);
            return false;
        }
        const auto released = std::chrono::steady_clock::now();
        testing::Started stopping(cloud.f.controller.endSession());
        if (!bench::waitFor([&] { return target.text == expected; }, 30s)) {
            std::fprintf(stderr, "(b) dictation %zu: the text never arrived (the field has \"%s\")\n", number,
                         qPrintable(target.text));
            return false;
        }
        const auto present = std::chrono::steady_clock::now();
        testing::runUntil([&] { return stopping.done(); }, 30s);
        if (number > kWarmUp) {
            millis.push_back(Milliseconds(present - released).count());
        }
    }
    std::printf("(b) stop -> text present in the target window (clipboard): %s (goal: p99 under 50 ms)\n",
                bench::describePercentiles(millis, {0.5, 0.99}).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool onDesktop = std::getenv("DISPLAY") != nullptr;
    std::unique_ptr<QCoreApplication> app = onDesktop ? std::make_unique<QApplication>(argc, argv)
                                                      : std::make_unique<QCoreApplication>(argc, argv);
    // A line per dictation on the terminal would be measured with the rest.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const int dictations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::printf(
        "dictation, cloud engine against the gateway fake on loopback: %d dictations after %d to warm up\n",
        dictations, kWarmUp);
    std::printf("  %s before\n", machineLoad().c_str());
    if (!finalToInjector(dictations)) {
        return 1;
    }
    if (onDesktop) {
        if (!stopToTextInWindow(std::min(dictations, 100))) {
            return 1;
        }
    } else {
        std::printf("(b) needs a desktop: run inside scripts/desktop-session\n");
    }
    std::printf("  %s after\n", machineLoad().c_str());
    return 0;
}
