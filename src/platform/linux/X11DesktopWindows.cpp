/*
 * Tells which application is in front and brings a process's window forward. Queries lead from the
 * active window to its class and process, while activation leads from a process to a window of its
 * own and then to the window manager or the input focus. Qt's display is looked up again in each
 * call and no window is remembered, so without an X11 display the answers are empty or false.
 */
#include "platform/linux/X11DesktopWindows.h"

#include "platform/linux/PseudoTerminals.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/WebBrowserEntries.h"
#include "platform/linux/X11ClientWindows.h"

namespace pelm {

FrontApplication X11DesktopWindows::frontApplication() {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return {};
    }
    const xcb_window_t window = activeWindow(*x11);
    if (window == XCB_WINDOW_NONE) {
        return {};
    }
    const std::optional<QString> name = windowClass(x11->connection, window);
    const std::int32_t pid = windowPid(*x11, window).value_or(0);
    // The window's own word for its process, and the server's record of its client: a terminal is known
    // by either holding its pseudo-terminals.
    const std::int32_t client = clientPid(*x11, window).value_or(0);
    // When the window names no process (0) but the server records client 812, process 812 is still
    // examined. Equal numbers are looked up once.
    const bool terminal =
        holdsPseudoTerminalMaster(pid) || (client != pid && holdsPseudoTerminalMaster(client));
    const bool browser = declaredWebBrowser({name.value_or(QString()), programName(pid)});
    return FrontApplication{pid, name, name, terminal, browser};
}

std::optional<QString> X11DesktopWindows::frontApplicationName() {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return std::nullopt;
    }
    const xcb_window_t window = activeWindow(*x11);
    if (window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    // Leaves out the process, terminal and browser lookups that the full answer needs.
    return windowClass(x11->connection, window);
}

bool X11DesktopWindows::hasWindow(std::int32_t pid) {
    const std::optional<QtX11Display> x11 = qtX11Display();
    // 0 stands for an unknown process in the front application's answer, so it must not match a
    // window here.
    return x11 && pid > 0 && windowOf(*x11, pid).has_value();
}

bool X11DesktopWindows::isActive(std::int32_t pid) {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11 || pid <= 0) {
        return false;
    }
    const xcb_window_t window = activeWindow(*x11);
    // A window that tells no process compares unequal to every `pid`, giving false.
    return window != XCB_WINDOW_NONE && windowPid(*x11, window) == pid;
}

bool X11DesktopWindows::requestActivation(std::int32_t pid) {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11 || pid <= 0) {
        return false;
    }
    const std::optional<xcb_window_t> window = windowOf(*x11, pid);
    if (!window) {
        return false;
    }
    if (hasWindowManager(*x11)) {
        // Source 2: a pager or similar tool acting for the user, which window managers honour.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = *window;
        message.type = internAtom(x11->connection, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The message goes to the root window, where the window manager listens through these
        // masks; the window to activate is named inside it.
        xcb_send_event(x11->connection, 0, x11->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        // Focus alone does not change the stacking, so the window is raised as well.
        xcb_configure_window(x11->connection, *window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // If the window later goes away, the focus reverts to the pointer's root, so keys still
        // reach the window under the pointer.
        xcb_set_input_focus(x11->connection, XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
    }
    // No reply is awaited, so without the flush the requests could stay in the local buffer. The
    // true result means that they were sent, not that the window became active; `isActive` tells
    // that.
    xcb_flush(x11->connection);
    return true;
}

}  // namespace pelm
