#pragma once
// Which presses may have changed what an application has selected, kept in LastPress for the wand: a key
// that reaches the focused application, a click into an application's window. Presses that keep a
// selection are left out, so that a selection still highlighted counts as one: a copy shortcut (Ctrl+C,
// Ctrl+Shift+C, Ctrl+Insert), a key another program's grab takes (a window manager's Alt+Tab, and every
// key pressed while such a grab holds the keyboard with a modifier down), a click on a window manager's
// frame (the title bar), on the desktop or on a panel.
//
// Another program's keyboard grab is seen as the X server reports it to the root window: a focus change
// of the grab mode, which arrives right after the raw press that set it off. Where a click lands is asked
// of the X server at once, walking down the windows under the pointer.
//
// Threads: confined to the keyboard tap's thread; LastPress is shared and locks itself.

#include <cstdint>
#include <functional>
#include <optional>

#include <xcb/xcb.h>

#include "platform/DesktopTime.h"
#include "platform/LastPress.h"

namespace pelm {

class X11ApplicationPresses {
public:
    // A key press of the user's as the tap sees it.
    struct Key {
        DesktopTime time;
        std::uint8_t x11Keycode = 0;
        bool isModifier = false;  // a modifier or lock key: alone it changes nothing in an application
        bool isOurs = false;      // it makes one of our grabs: no application receives it
        bool isCopyKey = false;   // with Control alone (or with Shift) held it copies
    };

    // `lastPress` must outlive this.
    explicit X11ApplicationPresses(LastPress& lastPress) : lastPress_(lastPress) {}

    // Asks for the root window's focus changes on `connection` (which must deliver its events to this
    // object) and learns the atoms it reads; false when the connection broke.
    bool start(xcb_connection_t* connection, xcb_window_t root);

    // `heldModifiers` tells the modifier flags held (shift 0x20000, control 0x40000, option 0x80000,
    // command 0x100000); asked only when they matter.
    void keyPressed(const Key& key, const std::function<std::uint64_t()>& heldModifiers);
    void keyReleased(std::uint8_t x11Keycode);
    // A key our own injector typed: it reaches the focused application.
    void typed(DesktopTime time);
    // A pointer button (not the wheel) went down: where it lands decides.
    void buttonPressed(DesktopTime time);
    // The X server reports a keyboard grab on the root window beginning (`taken`) or ending.
    void keyboardGrab(bool taken);

private:
    bool landsOnAnApplication() const;
    bool hasProperty(xcb_window_t window, xcb_atom_t property) const;
    bool isDesktopOrPanel(xcb_window_t window) const;
    bool holdsAClient(xcb_window_t window) const;

    LastPress& lastPress_;
    xcb_connection_t* connection_ = nullptr;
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
};

}  // namespace pelm
