#pragma once
// KeyboardTap: watches the whole desktop's keyboard for the hotkeys, and keeps the hotkeys' own key events
// from reaching other applications.
//
// Key space. Events and grabs speak in macOS virtual key codes and in the modifier bits of macOS event
// flags (shift 0x20000, control 0x40000, option 0x80000, command 0x100000), the form in which bindings are
// stored and compared. A backend translates its desktop's key codes to these (Alt, AltGr included, is
// option; Super is command) and drops every other modifier state (Caps Lock, NumLock).
//
// Privacy. A tap reports only the keys it is told to observe; every other keystroke stays on the tap's
// own thread and is never logged.
//
// Threads. `start()`, `setWatch()`, `watchInForce()`, `verifyHeldKeys()` and `stop()` are called on one
// thread, the owner's (the main thread), which must run a Qt event loop. The tap watches the keyboard on a
// thread of its own and hands each observed event to the sink by posting it to the owner's thread: in the
// order it saw the events, never waiting for the sink, and never after `stop()` or the tap's destruction.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoroTask>

#include "core/Clock.h"

namespace pelm {

enum class KeyEventKind {
    keyDown,
    keyUp,
    flagsChanged,  // a modifier key (Shift, Ctrl, Alt, Super, Caps Lock, NumLock) went down or up
};

struct KeyEvent {
    KeyEventKind kind;
    std::uint16_t keycode;  // macOS virtual key code
    std::uint64_t flags;    // modifier bits of the keys held once this event has happened
    Clock::TimePoint at;    // when the tap saw it, on the tap's clock

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A key to swallow: with exactly `modifiers` held, or with any modifiers. Any modifiers is honoured only
// for a modifier key (a letter grabbed that way could no longer be typed anywhere); Caps Lock and NumLock
// never matter. Only the grabbed key's own events are swallowed: other keys pressed while a modifier key
// grabbed with any modifiers is held still reach the application (where that key is AltGr, they type
// their third-level characters), except the other grabs' keys.
struct KeyGrab {
    std::uint16_t keycode = 0;
    std::uint64_t modifiers = 0;
    bool anyModifiers = false;

    friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};

// What a tap reports and what it swallows.
struct KeyboardWatch {
    // Events of these keys reach the sink; of no other key, except the release of a key whose press
    // reached it (under an earlier watch), which always does.
    std::vector<std::uint16_t> observedKeys;
    std::vector<KeyGrab> grabs;  // these never reach another application

    friend bool operator==(const KeyboardWatch&, const KeyboardWatch&) = default;
};

class KeyboardTapError : public std::runtime_error {
public:
    enum class Reason {
        notPermitted,  // no desktop session whose keyboard we may watch and synthesize (no X11 display,
                       // or one without XInput2 2.2 or XTEST, or a Wayland session)
        createFailed,  // the desktop refused the tap, or did not answer in time
    };

    KeyboardTapError(Reason reason, const std::string& detail)
        : std::runtime_error(detail), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

class KeyboardTap {
public:
    using Sink = std::function<void(const KeyEvent&)>;

    virtual ~KeyboardTap() = default;  // stops the tap

    // Starts watching with `watch`, delivering to `sink`. Resumes once the tap is live: it observes the
    // keyboard and its grabs are in place. Throws KeyboardTapError. Called at most once per tap.
    [[nodiscard]] virtual QCoro::Task<> start(KeyboardWatch watch, Sink sink) = 0;

    // Replaces what the tap reports and swallows; takes effect on the tap's thread shortly after. Also
    // while start() is in progress: the tap then ends up with this watch, not the one start() was given.
    virtual void setWatch(KeyboardWatch watch) = 0;

    // Resumes once the watch set last (by start() or setWatch()) is in force: the tap's thread has applied
    // it and the desktop has processed the grabs it released and took, so a key pressed from then on goes
    // where that watch sends it; the events the tap saw before have been handed to the sink by then. At
    // once when the tap does not run; after a bounded wait when the desktop does not answer.
    [[nodiscard]] virtual QCoro::Task<> watchInForce() = 0;

    // Asks the tap to compare the keys it believes held with the keyboard's real state; the releases it
    // never saw (focus or grab changes, a lost connection) that would reach the sink are then delivered
    // as events. Never waits.
    virtual void verifyHeldKeys() = 0;

    // Releases every grab and ends the tap's thread; nothing is delivered afterwards. Safe to call when
    // the tap never started or has stopped already.
    virtual void stop() = 0;
};

}  // namespace pelm
