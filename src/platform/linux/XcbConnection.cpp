/*
 * Opens X connections, vets them for keyboard work, and wraps the small xcb requests that other
 * code makes on them. openKeyboardConnection() goes through openDisplay() and then tests the
 * extensions, so a returned connection has passed each check; on failure the handle is empty and
 * the reason is in `problem`. The other functions borrow a raw connection and free the replies
 * they collect, and a failed request comes back as an empty or zero value.
 */
#include "platform/linux/XcbConnection.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include "platform/linux/XInput2.h"

namespace pelm {
namespace {

xcb_extension_t xtestExtension = {"XTEST", 0};

std::string displayLabel(const std::string& displayName) {
    if (!displayName.empty()) {
        return displayName;
    }
    const char* fromEnvironment = std::getenv("DISPLAY");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "(DISPLAY is not set)";
}

}  // namespace

// Either variable is enough. DISPLAY is not consulted because a Wayland session commonly sets it
// too, for XWayland, so it cannot tell the two kinds of session apart.
bool isWaylandSession() {
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    return (sessionType != nullptr && std::string_view(sessionType) == "wayland") ||
           (waylandDisplay != nullptr && *waylandDisplay != '\0');
}

DisplayConnection openDisplay(const std::string& displayName, std::string& problem) {
    int screenNumber = 0;
    XcbConnection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    // xcb_connect() returns an object even when it fails, so a null test would miss the failure.
    // That object must still be disconnected, which the owning handle does on return.
    if (xcb_connection_has_error(connection.get()) != 0) {
        problem = "cannot open the X display " + displayLabel(displayName);
        return {};
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The screen number comes from the display name: ":0.1" gives 1, so one step moves from screen
    // 0 to screen 1. The test of `rem` stops the walk at the end of the list when the number is
    // too high.
    for (int skip = 0; skip < screenNumber && screens.rem > 0; ++skip) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        problem = "the X display " + displayLabel(displayName) + " has no screen";
        return {};
    }
    // The screen data lives in memory owned by the connection. Moving the handle keeps the
    // connection open, so the root can still be read here.
    return {std::move(connection), screens.data->root};
}

KeyboardConnection openKeyboardConnection(const std::string& displayName, std::string& problem) {
    // Tested before connecting, because XWayland could accept the connection and the later checks
    // alone would not reveal the session type.
    if (isWaylandSession()) {
        problem = "this is a Wayland session: keys can be watched only in an X11 session";
        return {};
    }
    DisplayConnection display = openDisplay(displayName, problem);
    if (!display.connection) {
        return {};
    }
    const auto version = queryXInput2Version(display.connection.get(), {2, 2});
    // Pairs compare the major number first: 2.1 is refused, while 2.2 and 3.0 pass.
    if (!version || *version < std::pair(2, 2)) {
        problem = "the X display " + displayLabel(displayName) + " lacks XInput2 2.2";
        return {};
    }
    // This reply belongs to the connection's extension cache and must not be freed, unlike the
    // replies held in XcbReply.
    const xcb_query_extension_reply_t* xtest =
        xcb_get_extension_data(display.connection.get(), &xtestExtension);
    if (xtest == nullptr || !xtest->present) {
        problem = "the X display " + displayLabel(displayName) + " lacks the XTEST extension";
        return {};
    }
    KeyboardConnection result;
    // Read before the handle is moved out below, which leaves `display.connection` null.
    result.xinputOpcode = *xinputOpcode(display.connection.get());
    result.root = display.root;
    result.connection = std::move(display.connection);
    return result;
}

void answerSelectionRequest(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                            xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    // Time, requestor, selection and target are echoed from the request so that the requestor can
    // match the answer to its question; only `property` carries the outcome.
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window, whatever events that client selected.
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t window) {
    // Deeper than any toolkit nests its windows inside a window manager's frames.
    constexpr int maxDepth = 32;
    // Climbs one parent per round trip. For client, frame, root: the first pass moves from client
    // to frame, the second finds that the frame's parent is the root and returns the frame. The
    // limit bounds the number of round trips.
    for (int depth = 0; depth < maxDepth && window != XCB_WINDOW_NONE; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        // No reply means the window is gone or the connection failed. The root itself has no
        // top-level window, so it also gives none.
        if (!tree || tree->root == window) {
            return XCB_WINDOW_NONE;
        }
        if (tree->parent == tree->root) {
            return window;
        }
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

bool roundTrip(xcb_connection_t* connection) {
    // The input focus query takes no arguments and has a reply, which makes it a cheap marker: the
    // server handles a client's requests in order, so earlier events precede this reply.
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply != nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::uint8_t xfixesFirstEvent(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) {
        return 0;
    }
    // XFixes requires a client to negotiate the version before its other requests, so this query
    // is needed even though only its success is used.
    const XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    return version ? xfixes->first_event : 0;
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) {
    return cardinalsIn(connection, askForCardinals(connection, window, property, type));
}

xcb_get_property_cookie_t askForCardinals(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type) {
    // Offset and length count 32-bit units, so at most 4096 values are fetched from the start of
    // the property. The first 0 leaves the property in place.
    return xcb_get_property(connection, 0, window, property, type, 0, 4096);
}

std::vector<std::uint32_t> cardinalsIn(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    // A missing property is answered with format 0, so it ends here along with 8-bit and 16-bit
    // data.
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes give three values. The values are copied because the reply
    // is freed on return.
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

}  // namespace pelm
