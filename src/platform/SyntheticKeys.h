#pragma once
// SyntheticKeys: key events made by this process and delivered to the application that has the focus
// (XTest on Linux). The backend notes each key event it sends in SynthesizedTyping, so that our own
// keyboard tap ignores exactly those.
//
// Threads. Called on the main thread; the calls suspend, never block.

#include <stop_token>

#include <QCoroTask>
#include <QString>

#include "core/Clock.h"

namespace pelm {

enum class KeySendResult {
    sent,
    unavailable,  // no display on which keys can be synthesized
    keyMissing,   // the key or character has no key code and none could be made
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
};

class SyntheticKeys {
public:
    virtual ~SyntheticKeys() = default;

    // Makes the keyboard ready for our keys: releases the modifiers the user still holds (they would turn
    // our keys into other shortcuts) and waits, at most `grabWait`, until no client holds the keyboard
    // grabbed (while one does, every key goes to it instead of the focused application).
    [[nodiscard]] virtual QCoro::Task<KeyboardReadiness> prepare(Clock::Duration grabWait,
                                                                 std::stop_token stop) = 0;

    // Presses and releases the shortcut's key with Ctrl held (and Shift, for a terminal's paste).
    [[nodiscard]] virtual QCoro::Task<KeySendResult> sendShortcut(EditShortcut shortcut) = 0;

    // Types one user-perceived character (which may be several code points); a line feed is Return and a
    // tab is Tab.
    [[nodiscard]] virtual QCoro::Task<KeySendResult> typeCharacter(QString character) = 0;
};

}  // namespace pelm
