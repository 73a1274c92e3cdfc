/*
 * Borrows the X11 connection that Qt already holds and answers from it which window has the focus
 * and which process a window belongs to. windowPid() reads the property the window itself carries
 * and turns to clientPid() when that gives no usable number. Requests go through xcb, except the
 * X-Resource query, which uses the Xlib handle.
 */
#include "platform/linux/QtX11Display.h"

#include <cstring>

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "platform/linux/XcbConnection.h"

namespace pelm {

std::optional<QtX11Display> qtX11Display() {
    auto* application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (application == nullptr || application->display() == nullptr || application->connection() == nullptr) {
        return std::nullopt;
    }
    QtX11Display x11{application->display(), application->connection(), 0};
    x11.root = static_cast<xcb_window_t>(DefaultRootWindow(x11.display));
    return x11;
}

std::optional<xcb_window_t> inputFocusWindow() {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return std::nullopt;
    }
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x11->connection, xcb_get_input_focus(x11->connection), nullptr));
    // Both values are special codes in place of a window ID, so they must not be passed on as a
    // window.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return std::nullopt;
    }
    return focus->focus;
}

std::optional<std::int32_t> windowPid(const QtX11Display& x11, xcb_window_t window) {
    const xcb_atom_t pidAtom = internAtom(x11.connection, "_NET_WM_PID");
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        x11.connection, xcb_get_property(x11.connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The request asks for one 32-bit unit, so a usable answer is 4 bytes long. A window without
    // the property yields format 0 and length 0 and takes the fallback below.
    if (property && property->format == 32 && xcb_get_property_value_length(property.get()) == 4) {
        const auto pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
        if (pid > 0) {
            return static_cast<std::int32_t>(pid);
        }
    }
    return clientPid(x11, window);
}

std::optional<std::int32_t> clientPid(const QtX11Display& x11, xcb_window_t window) {
    XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(x11.display, 1, &spec, &count, &values) != Success) {
        return std::nullopt;
    }
    std::optional<std::int32_t> pid;
    for (long index = 0; index < count; ++index) {
        // Gives -1 for an entry that holds no process ID, hence the test for a positive number.
        const pid_t found = XResGetClientPid(&values[index]);
        if (found > 0) {
            pid = static_cast<std::int32_t>(found);
        }
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

}  // namespace pelm
