#pragma once
// LastPress: when a key or button press last reached an application, on the display server's clock. The
// keyboard tap records it; the wand's selection capture asks it whether a selection the desktop still
// holds was taken after the user last touched the application, or is what an earlier press left behind.
//
// Only the moment is kept, never which key or button. Thread-safe: the tap records on its own thread.

#include <mutex>
#include <optional>
#include <utility>

#include "platform/DesktopTime.h"

namespace pelm {

class LastPress {
public:
    void record(DesktopTime at) {
        std::lock_guard lock(mutex_);
        previous_ = time_;
        time_ = at;
    }

    // The press last recorded, at `at`, reached no application after all (another program's grab took
    // it): the one before it is the last again.
    void withdraw(DesktopTime at) {
        std::lock_guard lock(mutex_);
        if (time_ == at) {
            time_ = std::exchange(previous_, std::nullopt);
        }
    }

    // None until a press has been recorded.
    std::optional<DesktopTime> time() const {
        std::lock_guard lock(mutex_);
        return time_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<DesktopTime> time_;
    std::optional<DesktopTime> previous_;
};

}  // namespace pelm
