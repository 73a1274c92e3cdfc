// The time from the start of an injection to the text being present in the target application, per
// strategy, for a 200-character text, on a real X server and accessibility bus (goal: paste and
// accessibility under 100 ms at the median). The target is the desktop tests' application, in a process
// of its own; "present" is when it reports the field's new text.
//
//   scripts/desktop-session build/bench/inject/inject_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "DesktopTarget.h"
#include "Percentiles.h"
#include "core/Clock.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionStrategies.h"

namespace {

using namespace pelm;
using bench::Target;
using bench::waitFor;
using namespace std::chrono_literals;

QCoro::Task<> injectAndFlag(const InjectionStrategy& strategy, QString text, FocusSnapshot snapshot,
                            bool& done) {
    try {
        co_await strategy.inject(std::move(text), std::move(snapshot), {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(strategy.name()), error.what());
    }
    done = true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    bench::InjectionPlatform platform;
    const InjectionDesktop desktop = platform.desktop();
    if (!platform.start()) {
        std::fprintf(stderr, "no accessibility bus: run inside scripts/desktop-session\n");
        return 1;
    }
    Target target(QStringLiteral(PELM_INJECT_TARGET));
    const FocusCapturer capturer(platform.windows, platform.accessibility);
    if (!bench::focusTextField(target, capturer)) {
        return 1;
    }

    QString text;
    while (text.size() < 200) {
        text += QStringLiteral("the quick brown fox jumps over the lazy dog ");
    }
    text.truncate(200);

    const std::vector<std::shared_ptr<InjectionStrategy>> strategies{
        std::make_shared<ClipboardInjectionStrategy>(desktop, 200),
        std::make_shared<AXInjectionStrategy>(desktop),
        std::make_shared<KeystrokesInjectionStrategy>(desktop, 120)};
    std::printf("200 characters, from inject to present in the target:\n");
    for (const auto& strategy : strategies) {
        // Typing takes seconds per run: fewer runs.
        const int count = strategy->name() == QStringLiteral("keystrokes") ? std::min(runs, 3) : runs;
        std::vector<double> millis;
        for (int run = 0; run < count; ++run) {
            target.send(QStringLiteral("set text "));
            if (!waitFor([&] { return target.text.isEmpty(); })) {
                std::fprintf(stderr, "the target did not clear its field\n");
                return 1;
            }
            const FocusSnapshot snapshot = capturer.capture();
            bool done = false;
            QElapsedTimer timer;
            timer.start();
            injectAndFlag(*strategy, text, snapshot, done);
            if (!waitFor([&] { return target.text == text; }, 30s)) {
                std::fprintf(stderr, "%s: the text never arrived\n", qPrintable(strategy->name()));
                return 1;
            }
            millis.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            waitFor([&] { return done; }, 30s);
        }
        std::printf("%-12s %3d runs: %s\n", qPrintable(strategy->name()), count,
                    bench::describePercentiles(millis, {0.5, 0.9}, "ms", 1).c_str());
    }
    return 0;
}
