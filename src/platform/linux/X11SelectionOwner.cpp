#include "platform/linux/X11SelectionOwner.h"

#include <algorithm>

#include "platform/linux/XcbConnection.h"

namespace pelm {

namespace {

// Data up to this size goes in one property; larger data in pieces of this size. Below the X server's
// smallest request limit (256 KiB), so that no request is ever refused for its size.
constexpr qsizetype pieceBytes = 128 * 1024;

}  // namespace

struct X11SelectionOwner::Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    QByteArray bytes;
    qsizetype offset = 0;
    Clock::TimePoint lastActivity;
};

X11SelectionOwner::X11SelectionOwner(X11SelectionConnection& connection, Clock& clock)
    : connection_(connection)
    , clock_(clock)
    , clipboard_(connection.atom(QStringLiteral("CLIPBOARD")))
    , targets_(connection.atom(QStringLiteral("TARGETS")))
    , timestamp_(connection.atom(QStringLiteral("TIMESTAMP")))
    , incr_(connection.atom(QStringLiteral("INCR"))) {}

X11SelectionOwner::~X11SelectionOwner() = default;

bool X11SelectionOwner::own(std::vector<Format> formats, DataRequested onData) {
    if (!connection_.isOpen()) {
        return false;
    }
    const xcb_timestamp_t time = connection_.serverTime();
    formats_ = std::move(formats);
    onData_ = std::move(onData);
    xcb_connection_t* connection = connection_.connection();
    xcb_set_selection_owner(connection, connection_.window(), clipboard_, time);
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard_), nullptr));
    connection_.flush();
    owning_ = owner && owner->owner == connection_.window();
    ownedSince_ = time;
    if (!owning_) {
        formats_.clear();
        onData_ = nullptr;
    }
    return owning_;
}

void X11SelectionOwner::clear() {
    if (!connection_.isOpen()) {
        return;
    }
    const xcb_timestamp_t time = connection_.serverTime();
    xcb_set_selection_owner(connection_.connection(), XCB_WINDOW_NONE, clipboard_, time);
    connection_.flush();
    owning_ = false;
    formats_.clear();
    onData_ = nullptr;
}

void X11SelectionOwner::handle(const xcb_generic_event_t& event) {
    // A requestor that stopped asking for pieces holds its data no longer.
    const Clock::TimePoint now = clock_.now();
    std::erase_if(transfers_, [&](const auto& transfer) { return now - transfer->lastActivity > pieceWait; });

    switch (event.response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
            if (request.owner == connection_.window() && request.selection == clipboard_) {
                answer(request);
            }
            break;
        }
        case XCB_SELECTION_CLEAR: {
            const auto& cleared = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            // A clear older than our latest ownership belongs to an earlier one.
            if (cleared.owner == connection_.window() && cleared.selection == clipboard_ &&
                (ownedSince_ == XCB_CURRENT_TIME || cleared.time >= ownedSince_)) {
                owning_ = false;
                formats_.clear();
                onData_ = nullptr;
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (notify.window != connection_.window() && notify.state == XCB_PROPERTY_DELETE) {
                sendNextPiece(notify);
            }
            break;
        }
        default:
            break;
    }
}

void X11SelectionOwner::answer(const xcb_selection_request_event_t& request) {
    xcb_connection_t* connection = connection_.connection();
    // Requestors from before ICCCM 2 name no property: the target's name stands for it.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool answered = false;
    // A request's time is not held against it: toolkits send the last time they saw, which is often older
    // than our fresh ownership, and refusing them would make a paste come out empty.
    if (owning_) {
        if (request.target == targets_) {
            std::vector<xcb_atom_t> targets{targets_, timestamp_};
            for (const Format& format : formats_) {
                targets.push_back(format.target);
            }
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                                32, static_cast<std::uint32_t>(targets.size()), targets.data());
            answered = true;
        } else if (request.target == timestamp_) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &ownedSince_);
            answered = true;
        } else {
            const auto format = std::find_if(formats_.begin(), formats_.end(), [&](const Format& offered) {
                return offered.target == request.target;
            });
            if (format != formats_.end()) {
                answered = putData(request, property, *format);
                if (answered && onData_) {
                    const DataRequested onData = onData_;
                    onData(request.requestor);
                }
            }
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    connection_.flush();
}

bool X11SelectionOwner::putData(const xcb_selection_request_event_t& request, xcb_atom_t property,
                                const Format& format) {
    xcb_connection_t* connection = connection_.connection();
    if (format.bytes.size() <= pieceBytes) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, format.type, 8,
                            static_cast<std::uint32_t>(format.bytes.size()), format.bytes.constData());
        return true;
    }
    // Announce the size; the requestor's deletion of the announcement asks for the first piece.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, request.requestor, XCB_CW_EVENT_MASK, &events);
    const auto size = static_cast<std::uint32_t>(format.bytes.size());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
    transfers_.push_back(std::make_unique<Transfer>(
        Transfer{request.requestor, property, format.type, format.bytes, 0, clock_.now()}));
    return true;
}

void X11SelectionOwner::sendNextPiece(const xcb_property_notify_event_t& deleted) {
    const auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& candidate) {
        return candidate->requestor == deleted.window && candidate->property == deleted.atom;
    });
    if (transfer == transfers_.end()) {
        return;
    }
    Transfer& piece = **transfer;
    const QByteArray bytes = piece.bytes.mid(piece.offset, pieceBytes);
    xcb_connection_t* connection = connection_.connection();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, piece.requestor, piece.property, piece.type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.constData());
    piece.offset += bytes.size();
    piece.lastActivity = clock_.now();
    if (bytes.isEmpty()) {
        // The empty piece ends the transfer; stop hearing of this window unless another transfer goes on.
        const xcb_window_t requestor = piece.requestor;
        transfers_.erase(transfer);
        const bool stillServed = std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& other) {
            return other->requestor == requestor;
        });
        if (!stillServed) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &none);
        }
    }
    connection_.flush();
}

}  // namespace pelm
