#pragma once
// Owning handles for xcb connections and replies, and opening the connection the keyboard code needs.
// The keyboard code speaks to the X server through xcb only: every request is either checked or has no
// error to report, and a lost connection is an error value, never the exit that Xlib's process-wide
// handlers would make of it.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace pelm {

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, XcbFree>;

// A connection to a display, with the root window of its screen.
struct DisplayConnection {
    XcbConnection connection;
    xcb_window_t root = 0;
};

// A connection on which keys can be watched and synthesized: XInput2 2.2 or later and XTEST are there.
struct KeyboardConnection : DisplayConnection {
    std::uint8_t xinputOpcode = 0;  // the major opcode of XInputExtension, found in its events
};

// The session is a Wayland one, where an X11 client sees only the keys of other X11 clients.
bool isWaylandSession();

// Opens `displayName` ($DISPLAY when empty); on failure returns no connection and says why in `problem`.
DisplayConnection openDisplay(const std::string& displayName, std::string& problem);

// Opens `displayName` ($DISPLAY when empty) and checks it; on failure returns no connection and says why
// in `problem` (without any key or secret in it).
KeyboardConnection openKeyboardConnection(const std::string& displayName, std::string& problem);

// Answers a selection owner's `request`: the data is in `property` on the requestor's window, or, with
// XCB_ATOM_NONE, the request is refused. Sends it (flushes).
void answerSelectionRequest(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                            xcb_atom_t property);

// The atom of `name`; none when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);

// The 32-bit values of a window property of `type` (XCB_ATOM_ANY: any); empty when it is missing.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type);
// The same in two steps, so that several questions share one round trip: the request, then its answer.
xcb_get_property_cookie_t askForCardinals(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type);
std::vector<std::uint32_t> cardinalsIn(xcb_connection_t* connection, xcb_get_property_cookie_t cookie);

// Makes the XFixes extension usable on `connection`; the code of its first event, 0 without it.
std::uint8_t xfixesFirstEvent(xcb_connection_t* connection);

// The child of the root window that holds `window` (a top-level window, or the window manager's frame
// around it); none when `window` is none or gone.
xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t window);

// Makes a round trip: every event the server sent before it has arrived once this returns. False when the
// connection is broken.
bool roundTrip(xcb_connection_t* connection);

}  // namespace pelm
