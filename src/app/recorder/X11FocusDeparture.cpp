/*
 * Watches the application's raw XCB events, from construction to destruction, for the widget's
 * top-level window losing the X keyboard focus, and then has the event loop call the owner's
 * callback.
 */
#include "app/recorder/X11FocusDeparture.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <xcb/xcb.h>

namespace pelm {

X11FocusDeparture::X11FocusDeparture(QWidget& widget, std::function<void()> left)
    : widget_(&widget), left_(std::move(left)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11FocusDeparture::~X11FocusDeparture() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11FocusDeparture::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !widget_) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client; masked off, 0x8A becomes 10,
    // XCB_FOCUS_OUT.
    if ((event->response_type & 0x7F) != XCB_FOCUS_OUT) {
        return false;
    }
    const auto* focusOut = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    // A grab starting or ending diverts the keys without moving the focus.
    const bool grabNotice =
        focusOut->mode == XCB_NOTIFY_MODE_GRAB || focusOut->mode == XCB_NOTIFY_MODE_UNGRAB;
    const bool staysInside =
        focusOut->detail == XCB_NOTIFY_DETAIL_INFERIOR || focusOut->detail == XCB_NOTIFY_DETAIL_POINTER;
    // internalWinId() does not create a native window, as winId() could.
    if (grabNotice || staysInside || focusOut->event != widget_->window()->internalWinId()) {
        return false;
    }
    // Never from inside the filter: the owner may drop this object in `left`.
    QMetaObject::invokeMethod(
        widget_.data(),
        [alive = std::weak_ptr<bool>(alive_), left = left_] {
            // The lock fails once this object is gone, so a call still queued does nothing. left
            // is a copy, so it survives the callback destroying this object.
            if (const auto stillHere = alive.lock()) {
                left();
            }
        },
        Qt::QueuedConnection);
    return false;  // Qt sees the event as well
}

}  // namespace pelm
