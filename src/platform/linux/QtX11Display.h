#pragma once
// The X connection of Qt's own display (the application's main thread talks to the desktop through it):
// the calls of the clipboard, window and synthetic-key backends are short requests of the main thread,
// and Qt handles this connection's errors. None when Qt does not run on X11 (offscreen, Wayland).

#include <cstdint>
#include <optional>

#include <xcb/xcb.h>

#include "platform/linux/XcbConnection.h"

typedef struct _XDisplay Display;

namespace pelm {

struct QtX11Display {
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

std::optional<QtX11Display> qtX11Display();

// The window that has the keyboard focus on Qt's display; none when no window has it, it follows the
// pointer, or Qt does not run on X11.
std::optional<xcb_window_t> inputFocusWindow();

// The process that made `window`, from its _NET_WM_PID or else from the X server's record of the client
// (X-Resource); none when neither tells.
std::optional<std::int32_t> windowPid(const QtX11Display& x11, xcb_window_t window);

// The process of the display client that made `window`, from the X server's record (X-Resource); none for
// a client it cannot tell (a remote one). It may differ from the process the window names itself.
std::optional<std::int32_t> clientPid(const QtX11Display& x11, xcb_window_t window);

}  // namespace pelm
