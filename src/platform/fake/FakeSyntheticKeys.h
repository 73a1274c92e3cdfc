#pragma once
// In-memory synthetic keys: records what was sent, and lets the test play the focused application (a
// hook called on each shortcut, such as a target that fetches the clipboard on Ctrl+V).

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/Sleep.h"
#include "platform/SyntheticKeys.h"

namespace pelm {

class FakeSyntheticKeys final : public SyntheticKeys {
public:
    KeyboardReadiness readiness = KeyboardReadiness::ready;
    KeySendResult shortcutResult = KeySendResult::sent;
    KeySendResult typingResult = KeySendResult::sent;
    // The next this many shortcuts and characters find a key of the user's down, and send nothing.
    int keysHeldFor = 0;
    std::function<void(EditShortcut)> onShortcut;
    std::function<void(const QString&)> onCharacter;
    std::vector<EditShortcut> shortcuts;
    std::vector<QString> typed;
    int preparations = 0;
    // With a clock, a preparation that finds keys held waits as the real one does (at most its wait, or
    // until a stop), and the user holds a key until `heldUntil` on it.
    Clock* clock = nullptr;
    std::optional<Clock::TimePoint> heldUntil;

    [[nodiscard]] QCoro::Task<KeyboardReadiness> prepare(Clock::Duration wait,
                                                         std::stop_token stop) override {
        ++preparations;
        if (clock != nullptr && (holding() || readiness == KeyboardReadiness::keysHeld)) {
            const Clock::TimePoint end =
                holding() ? std::min(*heldUntil, clock->now() + wait) : clock->now() + wait;
            [[maybe_unused]] const bool elapsed = co_await sleepUntil(*clock, end, stop);
            co_return holding() ? KeyboardReadiness::keysHeld : readiness;
        }
        co_return readiness;
    }

    [[nodiscard]] QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) override {
        if (holding()) {
            co_return KeySendResult::keysHeld;
        }
        if (keysHeldFor > 0) {
            --keysHeldFor;
            co_return KeySendResult::keysHeld;
        }
        if (shortcutResult == KeySendResult::sent) {
            shortcuts.push_back(shortcut);
            if (onShortcut) {
                onShortcut(shortcut);
            }
        }
        co_return shortcutResult;
    }

    [[nodiscard]] QCoro::Task<KeySendResult> typeCharacter(QString character) override {
        if (holding()) {
            co_return KeySendResult::keysHeld;
        }
        if (keysHeldFor > 0) {
            --keysHeldFor;
            co_return KeySendResult::keysHeld;
        }
        if (typingResult == KeySendResult::sent) {
            typed.push_back(character);
            if (onCharacter) {
                onCharacter(character);
            }
        }
        co_return typingResult;
    }

private:
    bool holding() const { return clock != nullptr && heldUntil && clock->now() < *heldUntil; }
};

}  // namespace pelm
