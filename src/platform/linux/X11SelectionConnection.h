#pragma once
// A connection of our own to the X server for the clipboard: a hidden window that owns the selection and
// receives what other applications send, with the events delivered on the main thread as they arrive. On a
// connection of our own we see who asks for what we offer, and take ownership with a fresh server time.
// Main thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QString>
#include <xcb/xcb.h>

#include "platform/linux/XcbConnection.h"

class QSocketNotifier;

namespace pelm {

class X11SelectionConnection {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    // Opens $DISPLAY (or `displayName`); isOpen() is false when it cannot, and every request is then skipped.
    explicit X11SelectionConnection(const std::string& displayName = {});
    ~X11SelectionConnection();
    X11SelectionConnection(const X11SelectionConnection&) = delete;
    X11SelectionConnection& operator=(const X11SelectionConnection&) = delete;

    bool isOpen() const { return static_cast<bool>(display_.connection); }
    xcb_connection_t* connection() const { return display_.connection.get(); }
    xcb_window_t window() const { return window_; }
    xcb_window_t root() const { return display_.root; }
    // The first event number of XFixes, whose selection events tell of owner changes; 0 without it.
    std::uint8_t xfixesFirstEvent() const { return xfixesFirstEvent_; }

    // Every event of this connection goes to `handler`, one at a time, from the main thread's event loop.
    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

    // The atom named `name` (cached); XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(const QString& name);
    // The name of `atom`; empty when it has none.
    QString atomName(xcb_atom_t atom);

    // The server's time now (from a property change on our window), for taking the selection: a stale time
    // loses against a later owner. Events that came meanwhile are handled before it returns.
    xcb_timestamp_t serverTime();
    // The same from inside the event handler: the events that came meanwhile are handled after it.
    xcb_timestamp_t serverTimeHandlingEventsLater();

    // Sends the requests made so far, and delivers events already read while waiting for a reply.
    void flush() const;

private:
    using Event = std::unique_ptr<xcb_generic_event_t, XcbFree>;

    // Waits for the server's time; the events read before it go to `meanwhile`.
    xcb_timestamp_t readServerTime(std::deque<Event>& meanwhile);
    void deliverEvents() const;

    DisplayConnection display_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    std::uint8_t xfixesFirstEvent_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    EventHandler handler_;
    std::map<QString, xcb_atom_t> atoms_;
    mutable bool deliveryQueued_ = false;
    mutable std::deque<Event> deferred_;  // read while the handler ran, delivered next
};

}  // namespace pelm
