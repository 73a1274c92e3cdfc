#pragma once
// SyntheticKeys: key events made by this process and delivered to the application that has the focus
// (XTest on Linux). The backend notes each key event it sends in SynthesizedTyping, so that our own
// keyboard tap ignores exactly those.
//
// The keys the user holds are theirs: we never release one (their applications and our hotkeys would see
// it let go), and none of our keys goes out while the user holds one (it would join their shortcut, or
// take their modifier). Our keys wait until the user's are up.
//
// Threads. Called on the main thread; the calls suspend, never block.

#include <chrono>
#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "core/Clock.h"

namespace pelm {

enum class KeySendResult {
    sent,
    unavailable,  // no display on which keys can be synthesized
    keyMissing,   // the key or character has no key code and none could be made
    keysHeld,     // the user held a key when ours were due: nothing was sent (see typeCharacter)
};

enum class EditShortcut {
    paste,          // Ctrl+V
    copy,           // Ctrl+C
    terminalPaste,  // Ctrl+Shift+V: a terminal's paste, whose Ctrl+V goes to the program in it
};

enum class KeyboardReadiness {
    ready,
    unavailable,  // no display on which keys can be synthesized
    grabbed,      // a keyboard grab (our own hotkey's, while its key is held) outlasted the wait
    keysHeld,     // the user held a key down for the whole wait
};

// How long a character begun waits for a key the user pressed between its code points to be let go; past
// that the rest of it is not typed either.
inline constexpr std::chrono::seconds typingPauseForHeldKeys{10};

// Once the user has pressed a key that types (not a modifier alone) while ours were due, ours go on only
// after the user's keys have been still this long: a person typing on meanwhile pauses between keys far
// less, so their typing and ours never mix key by key. A modifier alone let go (a push-to-talk key, Shift)
// is no typing: ours go on as soon as it is up.
inline constexpr std::chrono::milliseconds usersKeysStillFor{400};

class SyntheticKeys {
public:
    virtual ~SyntheticKeys() = default;

    // Waits, at most `wait`, until the keyboard is ready for our keys: no client holds it grabbed (while
    // one does, every key goes to it instead of the focused application), the user holds no key, and the
    // user's keys have been still for `usersKeysStillFor` since one that types was last seen down. A stop
    // ends the wait with what holds then.
    [[nodiscard]] virtual QCoro::Task<KeyboardReadiness> prepare(Clock::Duration wait,
                                                                 std::stop_token stop) = 0;

    // Presses and releases the shortcut's key with Ctrl held (and Shift, for a terminal's paste); sends
    // nothing and answers keysHeld when the user holds a key at that moment.
    [[nodiscard]] virtual QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) = 0;

    // Types one user-perceived character (which may be several code points); a line feed is Return and a
    // tab is Tab. Answers keysHeld when the user holds a key before its first key; one pressed between the
    // code points of the character is waited for a while, and past that the rest is not typed either
    // (keysHeld, part of the character sent).
    [[nodiscard]] virtual QCoro::Task<KeySendResult> typeCharacter(QString character) = 0;
};

}  // namespace pelm
