#pragma once
// The application windows of the desktop as EWMH describes them: the active one, one of a process, and a
// window's class; and the process of an X client. Read on Qt's X connection (the client's process on any
// xcb connection); a window manager that exited leaves no stale answer.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <xcb/xcb.h>

#include "platform/linux/QtX11Display.h"

namespace pelm {

// The class half of `window`'s WM_CLASS ("instance\0class\0"); none when it has none.
std::optional<QString> windowClass(xcb_connection_t* connection, xcb_window_t window);

// The active client window: the window manager's _NET_ACTIVE_WINDOW, or the client holding the input
// focus when no window manager runs; none when there is none.
xcb_window_t activeWindow(const QtX11Display& x11);

// A visible client window of `pid`, the newest first: the one the user most likely works in.
std::optional<xcb_window_t> windowOf(const QtX11Display& x11, std::int32_t pid);

// The process of the X client (connection) that made `resource` (a window, say), from the X server's
// record of its clients (X-Resource), asked on `connection` from any thread; none for a client it cannot
// tell (a remote one), a resource that is gone, or a server without the extension.
std::optional<std::int32_t> clientProcess(xcb_connection_t* connection, std::uint32_t resource);

// Whether a window manager runs, so that activation goes through it.
bool hasWindowManager(const QtX11Display& x11);

}  // namespace pelm
