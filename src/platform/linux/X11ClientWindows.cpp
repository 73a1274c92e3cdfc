#include "platform/linux/X11ClientWindows.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QList>
#include <sys/uio.h>
#include <xcb/xcbext.h>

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

namespace {

// X-Resource's QueryClientIds, which libxcb does not wrap here: one client id spec asking for its
// process.
xcb_extension_t xResource{"X-Resource", 0};
constexpr std::uint8_t queryClientIds = 4;
constexpr std::uint32_t clientPidMask = 1U << 1;

struct QueryClientIdsRequest {
    std::uint8_t majorOpcode = 0;  // filled in by xcb
    std::uint8_t minorOpcode = 0;  // filled in by xcb
    std::uint16_t length = 0;      // filled in by xcb
    std::uint32_t specCount = 1;
    std::uint32_t client = 0;
    std::uint32_t mask = clientPidMask;
};
struct QueryClientIdsReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t idCount;
    std::uint8_t pad1[20];
};
struct ClientIdValue {
    std::uint32_t client;
    std::uint32_t mask;
    std::uint32_t length;  // in bytes, of the values after it
};

}  // namespace

std::optional<std::int32_t> clientProcess(xcb_connection_t* connection, std::uint32_t resource) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xResource);
    if (extension == nullptr || extension->present == 0) {
        return std::nullopt;
    }
    QueryClientIdsRequest request;
    request.client = resource;
    // xcb writes its own header pieces into the two slots before the request's.
    std::array<iovec, 3> parts{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const xcb_protocol_request_t protocol{1, &xResource, queryClientIds, 0};
    const unsigned int sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, &parts[2], &protocol);
    xcb_generic_error_t* error = nullptr;
    XcbReply<QueryClientIdsReply> reply(
        static_cast<QueryClientIdsReply*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    if (!reply) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.get());
    // A reply's length counts the 4-byte units after its first 32 bytes.
    const std::size_t size = sizeof(QueryClientIdsReply) + 4 * std::size_t{reply->length};
    std::size_t offset = sizeof(QueryClientIdsReply);
    for (std::uint32_t index = 0; index < reply->idCount && offset + sizeof(ClientIdValue) <= size; ++index) {
        ClientIdValue value{};
        std::memcpy(&value, bytes + offset, sizeof value);
        offset += sizeof value;
        if ((value.mask & clientPidMask) != 0 && value.length == 4 && offset + 4 <= size) {
            std::int32_t pid = 0;
            std::memcpy(&pid, bytes + offset, sizeof pid);
            if (pid > 0) {
                return pid;
            }
        }
        offset += value.length;
    }
    return std::nullopt;
}

}  // namespace pelm
