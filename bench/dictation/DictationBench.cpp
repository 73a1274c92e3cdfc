// The dictation controller with the real cloud engine against the in-process gateway fake, which answers
// the stop at once with a final transcript, over many push-to-talk dictations of a quarter of a second:
// (a) the time from that final transcript (the fake handing it to gRPC) to the injector being called with
//     its text (goal: p99 under 5 ms);
// (b) on a desktop, the time from the end of the dictation (the controller's stop, which the hotkey's
//     release calls) to the text being present in a real window, pasted by the real injector through the
//     clipboard (goal: p99 under 50 ms). The window is the desktop tests' target application, holding
//     [open files] more files open (0 by default; a browser with many tabs holds thousands), with the
//     status bubble shown as in the application. Beside it, the time from the start (the hotkey's press)
//     to the gateway's call, and how often per dictation the front application's open files were read.
//     Measured twice: first with the bubble's trace naming the front application through the question
//     that reads its open files (as it did before it had one of its own), then as it does now.
// Prints the machine's load beside the figures.
//
//   build/bench/dictation/dictation_bench [dictations]                  (a)
//   scripts/desktop-session build/bench/dictation/dictation_bench [dictations] [open files]   (a) and (b)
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
#include <QTemporaryDir>

#include "DesktopTarget.h"
#include "Percentiles.h"
#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/linux/X11BubblePanelPlatform.h"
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
        const auto pressed = std::chrono::steady_clock::now();
        testing::Started starting(f.controller.beginSession(SessionSource::ptt));
        testing::runUntil([&] { return starting.done(); }, 30s);
        if (f.controller.uiState() != SessionUIState::recording(SessionSource::ptt)) {
            std::fprintf(stderr, "dictation %zu did not start\n", number);
            return false;
        }
        testing::runUntil([&] { return gateway.calls().size() == number; }, 30s);
        pressToCall.push_back(Milliseconds(std::chrono::steady_clock::now() - pressed).count());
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
    std::vector<double> pressToCall;  // each dictation's start to its call reaching the gateway
};

// The desktop's windows, counting the questions that read the front application's open files.
class CountingWindows final : public DesktopWindows {
public:
    explicit CountingWindows(DesktopWindows& windows) : windows_(windows) {}
    FrontApplication frontApplication() override {
        ++scans;
        return windows_.frontApplication();
    }
    std::optional<QString> frontApplicationName() override {
        return namesByTheWholeQuestion ? frontApplication().name : windows_.frontApplicationName();
    }
    bool hasWindow(std::int32_t pid) override { return windows_.hasWindow(pid); }
    bool isActive(std::int32_t pid) override { return windows_.isActive(pid); }
    bool requestActivation(std::int32_t pid) override { return windows_.requestActivation(pid); }

    int scans = 0;
    // The bubble's trace asks as it did before it had a question of its own: the whole front
    // application, its open files read.
    bool namesByTheWholeQuestion = false;

private:
    DesktopWindows& windows_;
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
bool stopToTextInWindow(int dictations, int openFiles, bool bubbleAsBefore) {
    bench::InjectionPlatform platform;
    if (!platform.start()) {
        std::fprintf(stderr, "(b) no accessibility bus: run inside scripts/desktop-session\n");
        return false;
    }
    bench::Target target(QStringLiteral(PELM_INJECT_TARGET),
                         {QStringLiteral("--open-files"), QString::number(openFiles)});
    if (!bench::waitFor([&] { return target.pid != 0; }, 20s)) {
        std::fprintf(stderr, "(b) the target application did not start\n");
        return false;
    }
    target.send(QStringLiteral("focus text"));
    CountingWindows windows(platform.windows);
    windows.namesByTheWholeQuestion = bubbleAsBefore;
    FocusCapturer focus(windows, platform.accessibility);
    // The paste key goes only to a field the accessibility bus shows editable: the target joins the bus a
    // moment after its window shows.
    const auto focusedAndEditable = [&] {
        const FocusSnapshot snapshot = focus.capture();
        return snapshot.pid() == target.pid && snapshot.ctrlVPastes();
    };
    if (!bench::waitFor(focusedAndEditable)) {
        std::fprintf(stderr,
                     "(b) the target's field did not get the focus, or is not on the accessibility bus\n");
        return false;
    }

    CloudDictations cloud(TextInjector(TextInjector::Strategies{
                              std::make_shared<ClipboardInjectionStrategy>(platform.desktop(), 200)}),
                          &focus);
    // The bubble, which names the front application in its trace at each change of state.
    const QTemporaryDir traces;
    X11BubblePanelPlatform bubblePlatform(windows);
    BubbleWindowController bubble(cloud.f.controller, bubblePlatform, SteadyClock::instance(),
                                  TraceFile(traces.path().toStdString(), "pelm-bubble.log"));
    const QString expected = QString::fromLatin1(kTranscript).trimmed();
    int scansBefore = 0;
    std::vector<double> millis;
    for (std::size_t number = 1; number <= static_cast<std::size_t>(kWarmUp + dictations); ++number) {
        target.send(QStringLiteral("set text "));
        if (number == static_cast<std::size_t>(kWarmUp) + 1) {
            scansBefore = windows.scans;
        }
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
    std::printf("(b) target holding %d more open files, with the status bubble%s:\n", openFiles,
                bubbleAsBefore ? " naming it through the whole question, as before" : "");
    std::printf("    stop -> text present in the target window (clipboard): %s (goal: p99 under 50 ms)\n",
                bench::describePercentiles(millis, {0.5, 0.99}).c_str());
    const std::vector<double> starts(cloud.pressToCall.begin() + kWarmUp, cloud.pressToCall.end());
    std::printf("    start -> the gateway's call: %s\n",
                bench::describePercentiles(starts, {0.5, 0.99}).c_str());
    std::printf("    reads of the front application's open files per dictation: %.1f\n",
                static_cast<double>(windows.scans - scansBefore) / dictations);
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
    const int openFiles = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;

    std::printf(
        "dictation, cloud engine against the gateway fake on loopback: %d dictations after %d to warm up\n",
        dictations, kWarmUp);
    std::printf("  %s before\n", machineLoad().c_str());
    if (!finalToInjector(dictations)) {
        return 1;
    }
    if (onDesktop) {
        for (const bool bubbleAsBefore : {true, false}) {
            if (!stopToTextInWindow(std::min(dictations, 100), openFiles, bubbleAsBefore)) {
                return 1;
            }
        }
    } else {
        std::printf("(b) needs a desktop: run inside scripts/desktop-session\n");
    }
    std::printf("  %s after\n", machineLoad().c_str());
    return 0;
}
