/*
 * Asks the X server about the screen over Qt's own connection, and sets up the compositing manager
 * and backdrop that desktop cases need. The two queries answer false when there is no X11 display.
 * Compositor polls one of them both at its start and at its end, so the code after it meets the
 * server's state and not merely the process's.
 */
#include "bubble/ScreenSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <xcb/shape.h>

#include "platform/linux/QtX11Display.h"
#include "platform/linux/XcbConnection.h"
#include "support/EventLoop.h"

namespace pelm::testing {

QImage grabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool hasBoundingShape(unsigned long window) {
    const auto x11 = qtX11Display();
    if (!x11) {
        return false;
    }
    // No error pointer is passed, so a failed request, such as one for a window that is gone,
    // shows up as an empty reply and counts as unshaped.
    const XcbReply<xcb_shape_query_extents_reply_t> extents(xcb_shape_query_extents_reply(
        x11->connection, xcb_shape_query_extents(x11->connection, static_cast<xcb_window_t>(window)),
        nullptr));
    return extents && extents->bounding_shaped != 0;
}

bool compositingManagerRuns() {
    const auto x11 = qtX11Display();
    if (!x11) {
        return false;
    }
    const xcb_atom_t selection = internAtom(x11->connection, "_NET_WM_CM_S0");
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x11->connection, xcb_get_selection_owner(x11->connection, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

Compositor::Compositor() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("xcompmgr"), {});
    // A program that does not start leaves running_ false, which the caller has to check.
    if (!process_.waitForStarted(10000)) {
        return;
    }
    try {
        // A started process may not own the selection yet. A timeout is caught, so the constructor
        // does not throw and running_ stays false.
        runUntil(compositingManagerRuns, std::chrono::seconds(20));
        running_ = true;
    } catch (const WaitTimedOut&) {
    }
}

Compositor::~Compositor() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Gone only once the server has given its selection back.
    try {
        // The wait can throw, and an exception leaving a destructor would end the program, so a
        // timeout is swallowed here.
        runUntil([] { return !compositingManagerRuns(); }, std::chrono::seconds(10));
    } catch (const WaitTimedOut&) {
    }
}

Backdrop::Backdrop() {
    setWindowTitle(QStringLiteral("desktop"));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kColour);
    setPalette(colours);
    setAutoFillBackground(true);
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    show();
    // windowHandle() is null until show() has created the native window, so the wait has to come
    // after it.
    runUntil([this] { return windowHandle()->isExposed(); }, std::chrono::seconds(20));
}

}  // namespace pelm::testing
