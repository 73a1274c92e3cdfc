#pragma once
// An in-memory keyboard tap: the test says which keys the desktop reports, the tap hands those it
// observes (and the release of a key whose press it handed over) to the sink the way a real tap does (posted
// to the owner's thread, in order, never after stop()), and records what it was asked to swallow.

#include <functional>
#include <optional>
#include <set>

#include "core/ThreadHandle.h"
#include "platform/KeyboardTap.h"

namespace pelm {

class FakeKeyboardTap final : public KeyboardTap {
public:
    explicit FakeKeyboardTap(Clock& clock) : clock_(clock) {}

    // --- what the test controls ---

    // The next start() fails with `reason`.
    void failStartWith(KeyboardTapError::Reason reason) { startFailure_ = reason; }

    // The desktop reports a key event now; it reaches the sink if the tap runs and the key is observed or
    // the event releases a key whose press reached it (a modifier key's change does after its press).
    void report(KeyEventKind kind, std::uint16_t keycode, std::uint64_t flags);

    // Called on each verifyHeldKeys(), for a test that answers with a release the tap had missed.
    void onVerify(std::function<void()> answer) { verifyAnswer_ = std::move(answer); }

    bool isRunning() const { return running_; }
    const KeyboardWatch& watch() const { return watch_; }
    int startCount() const { return startCount_; }
    int verifyCount() const { return verifyCount_; }

    // --- KeyboardTap ---

    [[nodiscard]] QCoro::Task<> start(KeyboardWatch watch, Sink sink) override;
    void setWatch(KeyboardWatch watch) override { watch_ = std::move(watch); }
    // A watch is in force as soon as it is set.
    [[nodiscard]] QCoro::Task<> watchInForce() override { co_return; }
    void verifyHeldKeys() override;
    void stop() override;

private:
    struct Delivery {
        Sink sink;
        bool open = true;
    };

    Clock& clock_;
    std::optional<KeyboardTapError::Reason> startFailure_;
    std::shared_ptr<Delivery> delivery_;
    std::optional<ThreadHandle> owner_;
    KeyboardWatch watch_;
    std::set<std::uint16_t> reportedDown_;
    std::function<void()> verifyAnswer_;
    bool running_ = false;
    int startCount_ = 0;
    int verifyCount_ = 0;
};

}  // namespace pelm
