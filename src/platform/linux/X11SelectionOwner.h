#pragma once
// Owns the CLIPBOARD selection on our own connection and serves its formats to whoever asks: the list of
// targets, the time of ownership, and each format's data, in pieces (INCR) when it is large. Tells of each
// request for data with the requesting window, so that a paste can be told from a clipboard manager's fetch.
// Main thread.

#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <xcb/xcb.h>

#include "core/Clock.h"
#include "platform/linux/X11SelectionConnection.h"

namespace pelm {

class X11SelectionOwner {
public:
    // One format offered: requests for `target` get `bytes` as a property of type `type`, 8 bits per unit.
    struct Format {
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        QByteArray bytes;
    };
    using DataRequested = std::function<void(xcb_window_t requestor)>;

    // How long a requestor may take to ask for the next piece of a large answer before we give up on it.
    static constexpr std::chrono::milliseconds pieceWait{5000};

    X11SelectionOwner(X11SelectionConnection& connection, Clock& clock);
    ~X11SelectionOwner();

    // Takes the clipboard with `formats`, with a fresh server time; `onData` hears of each request for data.
    // False when the server did not make us the owner.
    bool own(std::vector<Format> formats, DataRequested onData);
    // Leaves the clipboard without owner.
    void clear();
    // We own the clipboard now.
    bool owns() const { return owning_; }
    const std::vector<Format>& formats() const { return formats_; }

    // The connection's events: requests, the loss of ownership, and requestors taking our pieces.
    void handle(const xcb_generic_event_t& event);

private:
    struct Transfer;

    void answer(const xcb_selection_request_event_t& request);
    bool putData(const xcb_selection_request_event_t& request, xcb_atom_t property, const Format& format);
    void sendNextPiece(const xcb_property_notify_event_t& deleted);

    X11SelectionConnection& connection_;
    Clock& clock_;
    xcb_atom_t clipboard_;
    xcb_atom_t targets_;
    xcb_atom_t timestamp_;
    xcb_atom_t incr_;
    bool owning_ = false;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    std::vector<Format> formats_;
    DataRequested onData_;
    std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace pelm
