// The dictation controller with the real cloud engine against the in-process gateway fake, which answers
// the stop at once with a final transcript: the time from that final transcript (the fake handing it to
// gRPC) to the injector being called with its text, over many push-to-talk dictations of a quarter of a
// second (goal: p99 under 5 ms). Prints the machine's load beside the figures.
//
//   build/bench/dictation/dictation_bench [dictations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "Percentiles.h"
#include "controller/RealEngines.h"
#include "controller/SessionControllerHarness.h"
#include "network/FakeGateway.h"

namespace {

using namespace pelm;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A line per dictation on the terminal would be measured with the rest.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const int dictations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr int kWarmUp = 5;

    testing::FakeGateway gateway;
    testing::CallScript script;
    script.onStop({testing::transcriptReply("the quick brown fox ", true)});
    gateway.setDefaultScript(script);
    testing::RealEngines engines(gateway.port());
    testing::ControllerFixture f(true, &engines.factory);
    StoredEngineSettings settings;
    settings.saveAudioRecordings = false;
    f.controller.setEngineSettings(settings);
    f.controller.setIsSignedIn(true);
    const std::vector<std::uint8_t> pcm = tone();

    const std::string loadBefore = machineLoad();
    std::vector<double> finalToInjector;
    for (int run = 0; run < kWarmUp + dictations; ++run) {
        testing::Started starting(f.controller.beginSession(SessionSource::ptt));
        testing::runUntil([&] { return starting.done(); }, 30s);
        if (f.controller.uiState() != SessionUIState::recording(SessionSource::ptt)) {
            std::fprintf(stderr, "dictation %d did not start\n", run + 1);
            return 1;
        }
        f.microphone.deliver(pcm);
        testing::runUntil([&] { return f.controller.micLive(); }, 30s);
        f.clock.advance(1s);
        testing::Started stopping(f.controller.endSession());
        const auto injected = static_cast<std::size_t>(run + 1);
        testing::runUntil([&] { return stopping.done() && f.injected->calledAt.size() == injected; }, 30s);
        const auto calls = gateway.calls();
        if (calls.size() != injected || calls.back().replyTimes.empty()) {
            std::fprintf(stderr, "dictation %d: the gateway did not answer\n", run + 1);
            return 1;
        }
        if (run >= kWarmUp) {
            finalToInjector.push_back(
                Milliseconds(f.injected->calledAt.back() - calls.back().replyTimes.back()).count());
        }
    }
    std::printf("dictation (cloud engine, gateway fake on loopback), %d dictations after %d to warm up\n",
                dictations, kWarmUp);
    std::printf("  final transcript handed to gRPC -> injector called: %s (goal: p99 under 5 ms)\n",
                bench::describePercentiles(finalToInjector, {0.5, 0.99}).c_str());
    std::printf("  %s before, %s after\n", loadBefore.c_str(), machineLoad().c_str());
    return 0;
}
