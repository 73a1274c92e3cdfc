#pragma once
// What goes into the hotkey engine (key events from the keyboard tap) and what comes out of it (the
// start and stop of a dictation, named by the gesture that caused it).

#include <variant>

#include <QString>

#include "core/Clock.h"
#include "hotkey/Keycode.h"
#include "hotkey/ModifierMask.h"

namespace pelm {

// One key event as the tap saw it: the modifiers already reduced with ModifierMask::from(), and the
// moment on the tap's clock.
struct InputEvent {
    enum class Kind {
        flagsChanged,  // a modifier key went down or up
        keyDown,
        keyUp,
    };

    Kind kind;
    Keycode keycode;
    ModifierMask flags;
    Clock::TimePoint at;

    static InputEvent flagsChanged(ModifierMask flags, Keycode keycode, Clock::TimePoint at) {
        return {Kind::flagsChanged, keycode, flags, at};
    }
    static InputEvent keyDown(Keycode keycode, ModifierMask flags, Clock::TimePoint at) {
        return {Kind::keyDown, keycode, flags, at};
    }
    static InputEvent keyUp(Keycode keycode, ModifierMask flags, Clock::TimePoint at) {
        return {Kind::keyUp, keycode, flags, at};
    }

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// The gesture that starts or stops a dictation; its text form goes into traces, analytics and history.
enum class SessionSource { ptt, handsFree, wand };

// The gesture that owns the engine.
enum class SessionOwner { none, ptt, handsFree, wand };

QString toString(SessionSource source);  // "ptt", "handsFree", "wand"
QString toString(SessionOwner owner);    // "none", "ptt", "handsFree", "wand"

struct SessionStart {
    SessionSource source;
    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};
struct SessionStop {
    SessionSource source;
    friend bool operator==(const SessionStop&, const SessionStop&) = default;
};
// Escape during hands-free; always followed at once by SessionStop{handsFree}.
struct HandsFreeCanceled {
    friend bool operator==(const HandsFreeCanceled&, const HandsFreeCanceled&) = default;
};

using HotkeyEvent = std::variant<SessionStart, SessionStop, HandsFreeCanceled>;

// The event's case name and, for a start or a stop, its source: "sessionStart(source: ptt)".
QString toString(const HotkeyEvent& event);

}  // namespace pelm
