#pragma once
// A busy machine for the desktop tests: while it lives, two processes per processor spin without pause,
// so that the applications under test, the X server and the test itself get a share of the time only.

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pelm::testing {

class BusyProcesses {
public:
    BusyProcesses() {
        const unsigned count = 2 * std::max(1U, std::thread::hardware_concurrency());
        for (unsigned index = 0; index < count; ++index) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            processes_.push_back(std::move(process));
        }
    }
    ~BusyProcesses() {
        for (const auto& process : processes_) {
            process->kill();
            process->waitForFinished();
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace pelm::testing
