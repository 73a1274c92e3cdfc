#pragma once
// Synthetic keys through XTest on Qt's X connection. Characters that the keyboard map lacks are typed by
// mapping them onto a spare key code for the moment, and pausing so that applications, which reload the
// map on their own time, read the new mapping. The spare key codes are taken in turn, and a character
// already mapped is typed on its key again: a busy application that reads its keys late reloads the map
// then, and still finds each recent key code giving the character it was typed for. Notes each key event
// it sends in SynthesizedTyping. The user's keys are told by the server's key state just before ours go
// out. Main thread.

#include <optional>
#include <vector>

#include "core/Clock.h"
#include "platform/SynthesizedTyping.h"
#include "platform/SyntheticKeys.h"
#include "platform/UserActions.h"
#include "platform/linux/QtX11Display.h"

namespace pelm {

class XTestSyntheticKeys final : public SyntheticKeys {
public:
    // `userActions` (where given, outliving this, on the same clock) tells when the keyboard tap last saw
    // a key of the user's that types go down.
    XTestSyntheticKeys(Clock& clock, SynthesizedTyping& ownTyping, const UserActions* userActions = nullptr);
    ~XTestSyntheticKeys() override;

    [[nodiscard]] QCoro::Task<KeyboardReadiness> prepare(Clock::Duration grabWait,
                                                         std::stop_token stop) override;
    [[nodiscard]] QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) override;
    [[nodiscard]] QCoro::Task<KeySendResult> typeCharacter(QString character) override;

private:
    [[nodiscard]] QCoro::Task<KeySendResult> typeKeysym(unsigned long keysym);
    // Waits, at most `wait`, until the user's keys are up and still; false when they are not by then.
    [[nodiscard]] QCoro::Task<bool> waitForUsersKeys(Clock::Duration wait);
    // Whether the user holds a key now; notes the moment when one of them types.
    bool usersKeyDown(Display* display);
    // Whether the user holds no key and has held none that types for `usersKeysStillFor`.
    bool usersKeysStill(Display* display);
    KeyboardReadiness readinessNow(const QtX11Display& x11);

    Clock& clock_;
    SynthesizedTyping& ownTyping_;
    const UserActions* userActions_;
    // Key codes without symbols in the user's map, found once; those mapped by us are cleared again.
    std::optional<std::vector<unsigned char>> spareKeycodes_;
    std::vector<unsigned char> mappedKeycodes_;
    std::size_t nextSpare_ = 0;
    // When a key of the user's that types (not a modifier) was last seen down by us (the tap may have seen
    // a later one: UserActions).
    std::optional<Clock::TimePoint> usersTypingLastSeen_;
};

}  // namespace pelm
