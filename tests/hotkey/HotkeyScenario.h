#pragma once
// Drives the hotkey engine through the event tap with an in-memory keyboard on a manual clock: a scenario
// is a table of timed key events (as the desktop reports them) and controller actions, and what comes out
// is the engine's events with the time each was heard.

#include <optional>
#include <ostream>
#include <variant>
#include <vector>

#include "hotkey/HotkeyBindings.h"
#include "hotkey/HotkeyEngine.h"
#include "hotkey/HotkeyEvents.h"
#include "platform/KeyboardTap.h"

namespace pelm::testing {

inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t ctrl = 0x40000;
inline constexpr std::uint64_t alt = 0x80000;
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t leftDeviceBit = 0x1;

inline constexpr std::uint16_t rightAlt = 61;
inline constexpr std::uint16_t leftAlt = 58;
inline constexpr std::uint16_t keyD = 2;
inline constexpr std::uint16_t keyL = 37;
inline constexpr std::uint16_t escape = 53;

struct KeyAction {
    KeyEventKind kind;
    std::uint16_t keycode;
    std::uint64_t flags;
};
// The dictation of the `nth` start heard (from 1) ends: by its key's release, silence or the watchdog.
struct DictationEnds {
    int nth;
};
struct Rebind {
    PTTBinding ptt;
    WandBinding wand;
    HandsFreeBinding combo;
};
// A shortcut recorder takes (true) or lets go of (false) the hold on the hotkeys.
struct HoldHotkeys {
    bool held;
};

struct Step {
    int atMs;
    std::variant<KeyAction, DictationEnds, Rebind, HoldHotkeys> action;
};

inline Step modifier(int atMs, std::uint16_t keycode, std::uint64_t flags) {
    return {atMs, KeyAction{KeyEventKind::flagsChanged, keycode, flags}};
}
inline Step down(int atMs, std::uint16_t keycode, std::uint64_t flags) {
    return {atMs, KeyAction{KeyEventKind::keyDown, keycode, flags}};
}
inline Step up(int atMs, std::uint16_t keycode, std::uint64_t flags) {
    return {atMs, KeyAction{KeyEventKind::keyUp, keycode, flags}};
}
inline Step dictationEnds(int atMs, int nth) {
    return {atMs, DictationEnds{nth}};
}
inline Step rebind(int atMs, Rebind bindings) {
    return {atMs, bindings};
}
inline Step holdHotkeys(int atMs, bool held) {
    return {atMs, HoldHotkeys{held}};
}

struct Heard {
    int atMs;
    HotkeyEvent event;
    friend bool operator==(const Heard&, const Heard&) = default;
};

inline Heard started(int atMs, SessionSource source) {
    return {atMs, SessionStart{source}};
}
inline Heard stopped(int atMs, SessionSource source) {
    return {atMs, SessionStop{source}};
}
inline Heard canceled(int atMs) {
    return {atMs, HandsFreeCanceled{}};
}

inline std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << toString(heard.event).toStdString() << " at " << heard.atMs << " ms";
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Heard> expected;
    PTTBinding ptt = PTTBinding::defaults();
    WandBinding wand = WandBinding::defaults();
    HandsFreeBinding combo = HandsFreeBinding::defaults();
    int endMs = 1000;
};

// The event with its gesture number left out: the tests name a gesture by its source and its order.
HotkeyEvent withoutGesture(HotkeyEvent event);

// The engine's next event (without its gesture number), waiting for it (with the test's usual limit);
// nullopt once its stream ended.
std::optional<HotkeyEvent> nextEvent(HotkeyEngine& engine);

// Runs `scenario` from a fresh engine and tap and returns what the engine emitted.
std::vector<Heard> play(const Scenario& scenario);

}  // namespace pelm::testing
