#pragma once
// An in-memory shortcut probe: the combinations the test declares taken by another program.

#include <algorithm>
#include <vector>

#include "platform/ShortcutProbe.h"

namespace pelm {

class FakeShortcutProbe final : public ShortcutProbe {
public:
    void takeByAnotherProgram(KeyGrab combination) { taken_.push_back(combination); }
    int probeCount() const { return probeCount_; }

    [[nodiscard]] QCoro::Task<bool> isTakenByAnotherProgram(KeyGrab combination) override {
        ++probeCount_;
        co_return std::find(taken_.begin(), taken_.end(), combination) != taken_.end();
    }

private:
    std::vector<KeyGrab> taken_;
    int probeCount_ = 0;
};

}  // namespace pelm
