#pragma once
// In-memory synthetic keys: records what was sent, and lets the test play the focused application (a
// hook called on each shortcut, such as a target that fetches the clipboard on Ctrl+V).

#include <functional>
#include <vector>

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

    [[nodiscard]] QCoro::Task<KeyboardReadiness> prepare(Clock::Duration, std::stop_token) override {
        ++preparations;
        co_return readiness;
    }

    [[nodiscard]] QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) override {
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
};

}  // namespace pelm
