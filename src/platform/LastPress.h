#pragma once
// LastPress: the recent presses that reached an application and may have ended, extended or changed what
// it has selected, on the display server's clock, each with what it did to a selection. The keyboard tap
// records them; the wand's selection capture asks which came after the moment an application took the
// desktop's selection, to tell whether that selection is still the one shown, or what a press left behind.
//
// Presses that keep a selection (a copy that copied, a click on a window's frame, a key another program's
// grab takes) are never recorded. Only the moment and the effect are kept, never which key or button.
// Thread-safe: the tap records on its own thread.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/DesktopTime.h"

namespace pelm {

// What a press did to the selection of the application it reached.
enum class PressEffect {
    ends,       // a caret key without Shift, typing: no key of these makes a selection, and one shown ends
    extends,    // Shift with a caret key or a click: the selection shown grows or shrinks from where it was
    mayChange,  // a click, a shortcut, a function key: what is selected after it is not known by its kind
};

struct Press {
    DesktopTime time;
    PressEffect effect = PressEffect::mayChange;

    friend bool operator==(const Press&, const Press&) = default;
};

// The presses recorded after a moment, oldest first; `complete` is false when older ones were dropped
// after it (more presses came than are kept) or none was ever recorded before it.
struct PressesSince {
    std::vector<Press> presses;
    bool complete = true;
};

class LastPress {
public:
    // How many presses are kept: a selection taken before that many presses is judged without the oldest.
    static constexpr std::size_t kept = 64;

    void record(DesktopTime at, PressEffect effect) {
        std::lock_guard lock(mutex_);
        presses_.push_back(Press{at, effect});
        if (presses_.size() > kept) {
            presses_.pop_front();
            dropped_ = true;
        }
    }

    // The press recorded at `at` reached no application after all (another program's grab took it) or
    // kept the selection (a copy that copied): it is forgotten.
    void withdraw(DesktopTime at) {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(presses_.rbegin(), presses_.rend(),
                                        [at](const Press& press) { return press.time == at; });
        if (found != presses_.rend()) {
            presses_.erase(std::next(found).base());
        }
    }

    // None until a press has been recorded.
    std::optional<Press> last() const {
        std::lock_guard lock(mutex_);
        return presses_.empty() ? std::nullopt : std::optional(presses_.back());
    }
    std::optional<DesktopTime> time() const {
        const std::optional<Press> press = last();
        return press ? std::optional(press->time) : std::nullopt;
    }

    // The presses recorded after `moment`, with a key that ends a selection at that very moment among them
    // (an application may take the desktop's selection anew, unchanged, as such a key reaches it).
    PressesSince since(DesktopTime moment) const {
        std::lock_guard lock(mutex_);
        PressesSince result;
        const auto after = [moment](const Press& press) {
            return moment.isBefore(press.time) || (press.time == moment && press.effect == PressEffect::ends);
        };
        const auto first = std::find_if(presses_.begin(), presses_.end(), after);
        result.presses.assign(first, presses_.end());
        // What came before the oldest kept press is not known: neither whether it was after the moment.
        result.complete = first != presses_.begin() || (!dropped_ && !presses_.empty());
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Press> presses_;
    bool dropped_ = false;
};

}  // namespace pelm
