#pragma once
// Which presses may have ended, extended or changed what an application has selected, kept in LastPress
// for the wand, each with its effect: a caret key without Shift and typing end a selection; Shift with a
// caret key or a click extends it (some applications keep the moment they took the desktop's selection at
// its first key); any other key, and any other click into an application's window, may keep or change it:
// what a click did is seen in what the application shows, not in its kind. Presses that reach no
// application are left out: a copy shortcut (Ctrl+C, Ctrl+Shift+C, Ctrl+Insert) that copied, a key another
// program's grab takes (a window manager's Alt+Tab, and every key pressed while such a grab holds the
// keyboard with a modifier down), a click on a window manager's frame (the title bar), on the desktop or on
// a panel.
//
// A copy shortcut counts as a press until the focused application takes the CLIPBOARD right after it: in
// a terminal Ctrl+C interrupts the program shown, whose output then leaves the screen while the terminal
// still holds it as its selection. A window belongs to the focused application when the same X client made
// it (the client's part of their identifiers is the same); a clipboard manager's or our own paste's
// taking never confirms a copy.
//
// Another program's keyboard grab is seen as the X server reports it to the root window: a focus change
// of the grab mode, which arrives right after the raw press that set it off. Where a click lands is asked
// of the X server once the raw press is read (raw events carry no position), which may be a while later
// on a busy machine: an answer that came more than a moment after the press, shows the button already
// let go (a menu item's window may be gone with the release), or came after any pointer motion that
// followed the press (a drag off the window; a remote-desktop or XTEST client sends a press and the next
// motion together) no longer tells where the press landed, and the press counts. A wrong "no application"
// would send a selection the click replaced; a wrong "application" only leaves the wand without it. The
// windows under that one point are walked down one round trip a level.
//
// Every key and click of the user's that reaches an application also goes into UserActions, whatever it
// does to a selection, with the window that has the keyboard focus then and the top-level window it goes
// to (a click's is the one under the pointer, which a dialog may hold while the focus is elsewhere): a key
// (a modifier alone too) that is not one of our grabs and not taken by another program's grab in force, and
// a click that lands on an application's window.
//
// Threads: confined to the keyboard tap's thread; LastPress and UserActions are shared and lock themselves.

#include <cstdint>
#include <functional>
#include <optional>

#include <xcb/xcb.h>

#include "core/Clock.h"
#include "platform/DesktopTime.h"
#include "platform/LastPress.h"
#include "platform/UserActions.h"
#include "platform/linux/X11KeyboardLayout.h"

namespace pelm {

class X11PointerMotions;

class X11ApplicationPresses {
public:
    // A key press of the user's as the tap sees it.
    struct Key {
        DesktopTime time;
        std::uint8_t x11Keycode = 0;
        bool isModifier = false;  // a modifier or lock key: alone it changes nothing in an application
        bool isOurs = false;      // it makes one of our grabs: no application receives it
        bool isCopyKey = false;   // with Control alone (or with Shift) held it may copy
        KeyRole role = KeyRole::other;
    };

    // `lastPress`, `clock` and `userActions` (none: nobody reads them) must outlive this.
    explicit X11ApplicationPresses(LastPress& lastPress, const Clock& clock = SteadyClock::instance(),
                                   UserActions* userActions = nullptr)
        : lastPress_(lastPress), clock_(clock), userActions_(userActions) {}

    // Asks for the root window's focus changes and the CLIPBOARD's owner changes on `connection` (which
    // must deliver its events to this object) and learns the atoms it reads; false when the connection
    // broke. `motions` (closed: no click's judgement is trusted) must outlive this.
    bool start(xcb_connection_t* connection, xcb_window_t root, X11PointerMotions& motions);

    // `heldModifiers` tells the modifier flags held (shift 0x20000, control 0x40000, option 0x80000,
    // command 0x100000); asked only when they matter.
    void keyPressed(const Key& key, const std::function<std::uint64_t()>& heldModifiers);
    void keyReleased(std::uint8_t x11Keycode);
    // A key our own injector pressed: it reaches the focused application, and types or pastes, unless it
    // is a modifier or our copy's key (`changesNothing`).
    void typed(DesktopTime time, bool changesNothing);
    // Pointer button `button` (not the wheel) went down: where it lands decides, and `heldModifiers` as
    // for a key.
    void buttonPressed(DesktopTime time, std::uint32_t button,
                       const std::function<std::uint64_t()>& heldModifiers);
    // The X server reports a keyboard grab on the root window beginning (`taken`) or ending.
    void keyboardGrab(bool taken);
    // Window `owner` took the CLIPBOARD at `time`.
    void clipboardTaken(DesktopTime time, xcb_window_t owner);

private:
    // The window with the keyboard focus; none when nothing has it or the focus follows the pointer.
    xcb_window_t focusedWindow() const;
    bool isOfTheFocusedApplication(xcb_window_t window) const;
    // The user acted in an application at `time`, in the top-level window `place` (none: the focus's); the
    // tap handled the server's events up to `time`.
    void acted(DesktopTime time, xcb_window_t place = XCB_WINDOW_NONE);
    void handledUntil(DesktopTime time);
    // `under` gets the top-level window (or frame) under the pointer, when the answer tells it.
    bool landsOnAnApplication(DesktopTime time, std::uint32_t button, xcb_window_t& under);
    // How much later than the promptest event so far this moment is from the event stamped `stamp`, in
    // milliseconds. The server stamps events with its own clock (on this computer our monotonic clock, on
    // another at some distance from it): the smallest distance seen between a stamp and the moment the tap
    // handled its event is that of an event handled at once.
    std::int32_t sinceStamped(DesktopTime stamp);
    bool landsOnAClient(xcb_window_t topLevel, std::int16_t x, std::int16_t y) const;
    bool isDesktopOrPanel(xcb_get_property_cookie_t windowType) const;
    bool holdsAClient(xcb_window_t window) const;

    LastPress& lastPress_;
    const Clock& clock_;
    UserActions* userActions_;
    std::optional<std::int32_t> promptestDistance_;
    xcb_connection_t* connection_ = nullptr;
    X11PointerMotions* motions_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t windowType_ = XCB_ATOM_NONE;
    xcb_atom_t desktopType_ = XCB_ATOM_NONE;
    xcb_atom_t dockType_ = XCB_ATOM_NONE;
    // The last key press of the user's while it is held: a grab that begins now is the one it set off.
    struct LastKey {
        DesktopTime time;
        std::uint8_t x11Keycode;
        bool recorded;
        bool isOurs;
    };
    std::optional<LastKey> lastKey_;
    bool anotherProgramGrabs_ = false;
    // The last copy shortcut recorded as a press, until an application takes the CLIPBOARD after it.
    std::optional<DesktopTime> unconfirmedCopy_;
};

}  // namespace pelm
