/*
 * Runs a private X connection with an off-screen window and passes its events to one handler, from
 * the event loop of the thread that built it. Events reach the handler by three ways: the socket
 * notifier, a zero timer that flush() queues after requests and replies, and serverTime(), which
 * hands over what it read while waiting. deliverEvents() empties the deferred queue before it
 * polls the connection. Without a handler, events are read and dropped, so it has to be set before
 * any event matters.
 */
#include "platform/linux/X11SelectionConnection.h"

#include <deque>

#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xfixes.h>

namespace pelm {

namespace {

constexpr char timestampProperty[] = "PELM_CLIPBOARD_TIME";

}  // namespace

X11SelectionConnection::X11SelectionConnection(const std::string& displayName) {
    std::string problem;
    display_ = openDisplay(displayName, problem);
    if (!display_.connection) {
        return;
    }
    xcb_connection_t* connection = display_.connection.get();
    window_ = xcb_generate_id(connection);
    // The values follow the order of the mask bits, override-redirect before the event mask.
    // Without property changes selected here, readServerTime() would wait for a notification that
    // never comes.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, display_.root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present != 0) {
        // XFixes wants the version negotiated before its other requests; with no reply, the first
        // event number stays 0 and no owner changes are selected.
        XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            connection,
            xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (version) {
            xfixesFirstEvent_ = xfixes->first_event;
            // The last two cover an owner that vanishes without a successor, by losing its window
            // or its connection.
            constexpr std::uint32_t ownerChanges = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
            for (const xcb_atom_t selection :
                 {atom(QStringLiteral("CLIPBOARD")), xcb_atom_t{XCB_ATOM_PRIMARY}}) {
                xcb_xfixes_select_selection_input(connection, window_, selection, ownerChanges);
            }
        }
    }
    xcb_flush(connection);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { deliverEvents(); });
}

X11SelectionConnection::~X11SelectionConnection() {
    // The notifier watches the connection's descriptor, so it goes before the connection does.
    notifier_.reset();
    if (isOpen()) {
        xcb_destroy_window(connection(), window_);
        xcb_flush(connection());
    }
}

xcb_atom_t X11SelectionConnection::atom(const QString& name) {
    if (!isOpen()) {
        return XCB_ATOM_NONE;
    }
    if (const auto known = atoms_.find(name); known != atoms_.end()) {
        return known->second;
    }
    const QByteArray latin = name.toLatin1();
    // The 0 lets the server create a name it does not know yet. A failed reply is not cached, so
    // the next call asks again.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection(),
        xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(latin.size()), latin.constData()),
        nullptr));
    flush();
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    atoms_.emplace(name, reply->atom);
    return reply->atom;
}

QString X11SelectionConnection::atomName(xcb_atom_t atom) {
    if (!isOpen() || atom == XCB_ATOM_NONE) {
        return {};
    }
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), atom), nullptr));
    flush();
    if (!reply) {
        return {};
    }
    // The name in the reply is not null-terminated, hence the explicit length.
    QString name =
        QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    atoms_.emplace(name, atom);
    return name;
}

xcb_timestamp_t X11SelectionConnection::serverTime() {
    std::deque<Event> meanwhile;
    const xcb_timestamp_t time = readServerTime(meanwhile);
    for (const Event& event : meanwhile) {
        if (handler_) {
            handler_(*event);
        }
    }
    flush();
    return time;
}

// Nothing calls the handler from here, so a running handler is not entered again; flush() queues
// the delivery of what was deferred.
xcb_timestamp_t X11SelectionConnection::serverTimeHandlingEventsLater() {
    const xcb_timestamp_t time = readServerTime(deferred_);
    flush();
    return time;
}

xcb_timestamp_t X11SelectionConnection::readServerTime(std::deque<Event>& meanwhile) {
    if (!isOpen()) {
        return XCB_CURRENT_TIME;
    }
    const xcb_atom_t property = atom(QString::fromLatin1(timestampProperty));
    // Appending nothing changes no data but still makes the server report the change, with its time.
    xcb_change_property(connection(), XCB_PROP_MODE_APPEND, window_, property, XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(connection());
    // Blocks until an event comes; null means the connection broke, and the caller then gets
    // XCB_CURRENT_TIME.
    while (Event event{xcb_wait_for_event(connection())}) {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        // The mask drops the bit that marks events sent by clients: 156 & 0x7f is 28, a property
        // notification.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window_ &&
            notify->atom == property) {
            return notify->time;
        }
        meanwhile.push_back(std::move(event));
    }
    return XCB_CURRENT_TIME;
}

void X11SelectionConnection::flush() const {
    if (!isOpen()) {
        return;
    }
    xcb_flush(connection());
    // A reply read from the socket may have brought events with it, which the socket no longer announces.
    if (!deliveryQueued_) {
        // One timer serves all flushes until it fires. The flag is cleared before delivery, so
        // that a flush() from the handler can queue another round for events deferred meanwhile.
        deliveryQueued_ = true;
        QTimer::singleShot(0, notifier_.get(), [this] {
            deliveryQueued_ = false;
            deliverEvents();
        });
    }
}

void X11SelectionConnection::deliverEvents() const {
    while (!deferred_.empty()) {
        const Event event = std::move(deferred_.front());
        deferred_.pop_front();
        if (handler_) {
            handler_(*event);
        }
    }
    // Polls until nothing is left, as one activation of the notifier may stand for several events.
    while (Event event{xcb_poll_for_event(connection())}) {
        if (handler_) {
            handler_(*event);
        }
    }
}

}  // namespace pelm
