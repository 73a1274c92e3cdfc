// The program harness's look at the session's windows (PelmProgram.h), as the acceptance tests and the
// idle benchmark use it, while another program's windows come and go.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "acceptance/PelmProgram.h"

// Last: Xlib's macros clash with names in Qt and gtest.
#include <X11/Xlib.h>

namespace pelm {
namespace {

// Windows titled `title` of process `pid`, each mapped and destroyed at once, over and over, on a
// connection and thread of their own until this object goes away.
class ShortLivedWindows {
public:
    ShortLivedWindows(std::uint32_t pid, const char* title)
        : thread_([this, pid, title] { run(pid, title); }) {}
    ~ShortLivedWindows() {
        stop_ = true;
        thread_.join();
    }
    ShortLivedWindows(const ShortLivedWindows&) = delete;
    ShortLivedWindows& operator=(const ShortLivedWindows&) = delete;

private:
    void run(std::uint32_t pid, const char* title) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, 11, "_NET_WM_PID");
        xcb_intern_atom_reply_t* pidAtom = xcb_intern_atom_reply(connection, cookie, nullptr);
        while (!stop_ && xcb_connection_has_error(connection) == 0) {
            const xcb_window_t window = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 40, 40, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                8, static_cast<std::uint32_t>(std::strlen(title)), title);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, pidAtom->atom, XCB_ATOM_CARDINAL,
                                32, 1, &pid);
            xcb_map_window(connection, window);
            xcb_destroy_window(connection, window);
            xcb_flush(connection);
        }
        std::free(pidAtom);
        xcb_disconnect(connection);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SessionWindows, AWindowThatVanishesWhileItIsReadIsSkipped) {
    // Xlib's own handler, as in a program without Qt's GUI: an error ends the process.
    const XErrorHandler qtHandler = XSetErrorHandler(nullptr);
    {
        const ShortLivedWindows windows(static_cast<std::uint32_t>(::getpid()), "Pelm");
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 3000) {
            testing::x11::largestViewableWindow(::getpid(), QStringLiteral("Pelm"));
        }
    }
    XSetErrorHandler(qtHandler);
    SUCCEED() << "no X error ended the process";
}

}  // namespace
}  // namespace pelm
