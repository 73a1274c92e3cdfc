#include "platform/linux/X11ClientWindows.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QList>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "platform/linux/XcbConnection.h"

namespace pelm {

std::optional<QString> windowClass(xcb_connection_t* connection, xcb_window_t window) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!reply || reply->format != 8) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    const QByteArray value(bytes, length);
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() < 2 || parts[1].isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(parts[1]);
}

// A window manager that exits leaves its root properties behind: it runs only while the check window it
// names still exists and names itself, so a stale _NET_ACTIVE_WINDOW is never taken for the front window.
bool hasWindowManager(const QtX11Display& x11) {
    const xcb_atom_t checkAtom = internAtom(x11.connection, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> check = cardinals(x11.connection, x11.root, checkAtom, XCB_ATOM_WINDOW);
    if (check.empty() || check.front() == XCB_WINDOW_NONE) {
        return false;
    }
    // Asked with an error out-parameter: a vanished check window is the expected case, not an X error.
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x11.connection, xcb_get_property(x11.connection, 0, check.front(), checkAtom, XCB_ATOM_WINDOW, 0, 1),
        &error));
    std::free(error);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return false;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == check.front();
}

namespace {

// The client window that holds `window`: itself or the nearest ancestor with a WM_CLASS, else its
// top-level window (a client may set no class, or one that reads as none).
xcb_window_t clientWindow(const QtX11Display& x11, xcb_window_t window) {
    while (window != XCB_WINDOW_NONE && window != x11.root) {
        if (windowClass(x11.connection, window)) {
            return window;
        }
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x11.connection, xcb_query_tree(x11.connection, window), nullptr));
        if (!tree) {
            return XCB_WINDOW_NONE;
        }
        if (tree->parent == x11.root) {
            return window;
        }
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

}  // namespace

xcb_window_t activeWindow(const QtX11Display& x11) {
    if (hasWindowManager(x11)) {
        const std::vector<std::uint32_t> active = cardinals(
            x11.connection, x11.root, internAtom(x11.connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active.front();
    }
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x11.connection, xcb_get_input_focus(x11.connection), nullptr));
    return focus ? clientWindow(x11, focus->focus) : xcb_window_t{XCB_WINDOW_NONE};
}

namespace {

// A top-level window the user sees as an application's, without a window manager to list them: mapped,
// and not a menu or tooltip placed by its application alone (override-redirect).
bool isClientLike(xcb_connection_t* connection, xcb_window_t window) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
           attributes->override_redirect == 0;
}

}  // namespace

std::optional<xcb_window_t> windowOf(const QtX11Display& x11, std::int32_t pid) {
    // A window manager lists the client windows; without one they are the root's viewable children. A
    // window is its process's whether it has a class or not: some set none, or one that reads as none.
    const bool managed = hasWindowManager(x11);
    std::vector<std::uint32_t> clients =
        cardinals(x11.connection, x11.root, internAtom(x11.connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (clients.empty()) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x11.connection, xcb_query_tree(x11.connection, x11.root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            clients.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    for (auto each = clients.rbegin(); each != clients.rend(); ++each) {
        const xcb_window_t window = *each;
        if (windowPid(x11, window) == pid && (managed || isClientLike(x11.connection, window))) {
            return window;
        }
    }
    return std::nullopt;
}

std::vector<std::uint32_t> clientsOf(const QtX11Display& x11, std::int32_t pid) {
    std::vector<std::uint32_t> clients;
    // A spec without a client asks for every client.
    XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(x11.display, 1, &every, &count, &values) == Success) {
        for (long index = 0; index < count; ++index) {
            if (XResGetClientPid(&values[index]) == pid) {
                clients.push_back(static_cast<std::uint32_t>(values[index].spec.client));
            }
        }
        XResClientIdsDestroy(count, values);
    }
    if (clients.empty()) {
        const std::uint32_t mask = xcb_get_setup(x11.connection)->resource_id_mask;
        const xcb_window_t active = activeWindow(x11);
        for (const xcb_window_t window :
             {active != XCB_WINDOW_NONE && windowPid(x11, active) == pid ? active
                                                                         : xcb_window_t{XCB_WINDOW_NONE},
              windowOf(x11, pid).value_or(XCB_WINDOW_NONE)}) {
            if (window != XCB_WINDOW_NONE &&
                std::find(clients.begin(), clients.end(), window & ~mask) == clients.end()) {
                clients.push_back(window & ~mask);
            }
        }
    }
    return clients;
}

}  // namespace pelm
