#pragma once
// An in-memory input access: the test sets whether keys can be watched and whether the desktop accepts
// switching accessibility on.

#include "platform/InputAccess.h"

namespace pelm {

class FakeInputAccess final : public InputAccess {
public:
    bool canWatch = true;
    bool acceptsAccessibility = true;
    bool accessibilityOn = false;
    int switchRequests = 0;

    [[nodiscard]] QCoro::Task<bool> canWatchAndSynthesizeKeys() override { co_return canWatch; }

    [[nodiscard]] QCoro::Task<bool> switchOnAccessibility() override {
        ++switchRequests;
        accessibilityOn = accessibilityOn || acceptsAccessibility;
        co_return acceptsAccessibility;
    }
};

}  // namespace pelm
