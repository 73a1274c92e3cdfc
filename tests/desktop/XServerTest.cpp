// The session's X server offers what the hot-key tap and the key injector are built on: XInput2 2.2 or
// later (raw key events) and XTEST (synthesized keys), and a synthesized key reaches a raw-event listener.
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <poll.h>

// Xlib's macros (None, Bool, Status) break GoogleTest's headers, so Xlib comes after them.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// Each test opens its own connection to the display, so version announcements and event selections
// do not carry over between tests. One test only queries the extensions. The other selects raw key
// events on the root window, sends a press and a release through XTEST, and reads the event queue
// of that same connection until both have come back or a deadline passes.
std::string displayName() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "(DISPLAY is not set)";
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
// XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class XServer : public ::testing::Test {
protected:
    void SetUp() override {
        display_.reset(XOpenDisplay(nullptr));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use display()
        // without a null check.
        ASSERT_NE(display_, nullptr) << "X server: cannot open the display " << displayName();
    }

    Display* display() const { return display_.get(); }

    // Waits until an event is queued, for at most until `deadline`.
    bool waitForEvent(std::chrono::steady_clock::time_point deadline) const {
        // The queue is checked before sleeping because events Xlib has already read no longer make
        // the socket readable. XPending also flushes pending requests.
        while (XPending(display()) == 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            pollfd connection{ConnectionNumber(display()), POLLIN, 0};
            // The result is not needed: after a time-out, a signal or incoming data that holds no
            // event, the loop checks the queue and the clock again.
            poll(&connection, 1, static_cast<int>(left.count()));
        }
        return true;
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

TEST_F(XServer, OffersXInput22AndXTest) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    ASSERT_TRUE(XQueryExtension(display(), "XInputExtension", &opcode, &firstEvent, &firstError))
        << "X server " << displayName() << ": the XInputExtension is missing";
    // These go in as the version the client asks for and come back as the one the server offers.
    int major = 2;
    int minor = 2;
    ASSERT_EQ(XIQueryVersion(display(), &major, &minor), Success)
        << "X server " << displayName() << ": XInput2 2.2 is not supported, it offers " << major << "."
        << minor;
    // Pairs compare the major number first, so 3.0 passes and 2.1 fails.
    EXPECT_GE(std::pair(major, minor), std::pair(2, 2))
        << "X server " << displayName() << ": XInput2 too old";

    int xtestMajor = 0;
    int xtestMinor = 0;
    EXPECT_TRUE(XTestQueryExtension(display(), &firstEvent, &firstError, &xtestMajor, &xtestMinor))
        << "X server " << displayName() << ": the XTEST extension is missing";
}

TEST_F(XServer, XTestKeyArrivesAsRawXInput2Events) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    ASSERT_TRUE(XQueryExtension(display(), "XInputExtension", &opcode, &firstEvent, &firstError))
        << "X server " << displayName() << ": the XInputExtension is missing";
    int major = 2;
    int minor = 2;
    ASSERT_EQ(XIQueryVersion(display(), &major, &minor), Success)
        << "X server " << displayName() << ": XInput2 2.2 is not supported";

    // The mask has one bit per event type: XI_RawKeyPress is 13, so it sets bit 5 of byte 1.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    // Raw events are delivered to root windows only. The selection must precede the fake keys, or
    // their events would have no listener.
    XISelectEvents(display(), DefaultRootWindow(display()), &mask, 1);

    // Shift alone types nothing into whatever else shares the display.
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    // XKeysymToKeycode returns 0 when no key carries the symbol.
    ASSERT_NE(shift, 0) << "X server " << displayName() << ": the keymap has no Shift_L";
    ASSERT_TRUE(XTestFakeKeyEvent(display(), shift, True, 0)) << "X server: XTEST refused a key press";
    ASSERT_TRUE(XTestFakeKeyEvent(display(), shift, False, 0)) << "X server: XTEST refused a key release";
    // Sends both requests and waits until the server has processed them. False keeps the queued
    // events; True would discard the ones awaited below.
    XSync(display(), False);

    bool pressed = false;
    bool released = false;
    // One deadline covers both events, so unrelated traffic cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(pressed && released) && waitForEvent(deadline)) {
        XEvent event;
        XNextEvent(display(), &event);
        XGenericEventCookie& cookie = event.xcookie;
        // XGetEventData comes last in the condition, so skipped events hold no data to free.
        if (cookie.type != GenericEvent || cookie.extension != opcode || !XGetEventData(display(), &cookie)) {
            continue;
        }
        // For raw key events detail is the keycode, which filters out other keys pressed on a
        // shared display.
        if (static_cast<const XIRawEvent*>(cookie.data)->detail == shift) {
            pressed = pressed || cookie.evtype == XI_RawKeyPress;
            released = released || cookie.evtype == XI_RawKeyRelease;
        }
        XFreeEventData(display(), &cookie);
    }
    EXPECT_TRUE(pressed) << "X server " << displayName()
                         << ": no raw XInput2 press of a key synthesized with XTEST";
    EXPECT_TRUE(released) << "X server " << displayName()
                          << ": no raw XInput2 release of a key synthesized with XTEST";
}

}  // namespace
