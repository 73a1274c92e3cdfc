#pragma once
// What goes into the hotkey engine (key events from the keyboard tap) and what comes out of it (the
// start and stop of a dictation, named by the gesture that caused it).

#include <cstdint>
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

// One press of a gesture (a push-to-talk hold, a wand press, a hands-free toggle from its start to its
// stop), numbered by the engine from 1; the start and the stop of one press carry its number, so that a
// dictation ends only its own gesture. `none` is a start that no key made (the menu).
enum class GestureId : std::uint64_t { none = 0 };

struct SessionStart {
    SessionSource source;
    GestureId gesture = GestureId::none;
    friend bool operator==(const SessionStart&, const SessionStart&) = default;
};
struct SessionStop {
    SessionSource source;
    GestureId gesture = GestureId::none;
    friend bool operator==(const SessionStop&, const SessionStop&) = default;
};
// Escape during hands-free; always followed at once by SessionStop{handsFree}.
struct HandsFreeCanceled {
    friend bool operator==(const HandsFreeCanceled&, const HandsFreeCanceled&) = default;
};

using HotkeyEvent = std::variant<SessionStart, SessionStop, HandsFreeCanceled>;

// The event's case name and, for a start or a stop, its source and gesture:
// "sessionStart(source: ptt, gesture: 3)".
QString toString(const HotkeyEvent& event);

}  // namespace pelm
