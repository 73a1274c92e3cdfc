#pragma once
// An in-memory desktop: the test sets the front application and which processes have windows; an
// activation request makes the process active after `activationRequestsNeeded` checks.

#include <set>

#include "platform/DesktopWindows.h"

namespace pelm {

class FakeDesktopWindows final : public DesktopWindows {
public:
    FrontApplication front;
    std::set<std::int32_t> withWindows;
    bool acceptsActivation = true;
    bool activatesOnRequest = true;
    int activationRequests = 0;
    int activityChecks = 0;
    int frontQuestions = 0;  // frontApplication(), which reads the front processes' open files

    FrontApplication frontApplication() override {
        ++frontQuestions;
        return front;
    }
    std::optional<QString> frontApplicationName() override { return front.name; }
    bool hasWindow(std::int32_t pid) override { return withWindows.contains(pid); }
    bool isActive(std::int32_t pid) override {
        ++activityChecks;
        return front.pid == pid && withWindows.contains(pid);
    }
    bool requestActivation(std::int32_t pid) override {
        ++activationRequests;
        if (acceptsActivation && activatesOnRequest && withWindows.contains(pid)) {
            front = FrontApplication{pid, std::nullopt, std::nullopt};
        }
        return acceptsActivation;
    }
};

}  // namespace pelm
