#pragma once
// LastPress: the last press that reached an application and may have ended or changed what it has
// selected, on the display server's clock, with what it did to a selection. The keyboard tap records it;
// the wand's selection capture asks it whether a selection the desktop still holds was taken after the user
// last touched the application, or is what an earlier press left behind.
//
// Presses that keep a selection (Shift with a caret key extends it, a copy that copied, a click on a
// window's frame) are never recorded: the press before them stays the last. Only the moment and the
// effect are kept, never which key or button. Thread-safe: the tap records on its own thread.

#include <mutex>
#include <optional>
#include <utility>

#include "platform/DesktopTime.h"

namespace pelm {

// What a press did to the selection of the application it reached.
enum class PressEffect {
    ends,       // a click into a window, a caret move without Shift, typing: nothing is selected after it
    mayChange,  // any other key (a shortcut, a function key): what is selected after it is not known
};

struct Press {
    DesktopTime time;
    PressEffect effect = PressEffect::mayChange;

    friend bool operator==(const Press&, const Press&) = default;
};

class LastPress {
public:
    void record(DesktopTime at, PressEffect effect) {
        std::lock_guard lock(mutex_);
        previous_ = last_;
        last_ = Press{at, effect};
    }

    // The press last recorded, at `at`, reached no application after all (another program's grab took
    // it) or kept the selection (a copy that copied): the one before it is the last again.
    void withdraw(DesktopTime at) {
        std::lock_guard lock(mutex_);
        if (last_ && last_->time == at) {
            last_ = std::exchange(previous_, std::nullopt);
        }
    }

    // None until a press has been recorded.
    std::optional<Press> last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::optional<DesktopTime> time() const {
        std::lock_guard lock(mutex_);
        return last_ ? std::optional(last_->time) : std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Press> last_;
    std::optional<Press> previous_;
};

}  // namespace pelm
