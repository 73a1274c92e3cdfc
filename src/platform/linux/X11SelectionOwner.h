#pragma once
// Owns the CLIPBOARD selection and serves its formats to whoever asks: the list of targets, the time of
// ownership, and each format's data, in pieces (INCR) when it is large. It serves from a thread and an X
// connection of its own, so that a busy main thread never keeps a pasting application waiting past its
// toolkit's time-out (which then reads a late answer as the text, or nothing). Tells of each fetch of data
// with the requesting window once the requestor has taken the data: as the ICCCM asks, it deletes the
// property we wrote after reading it; a requestor that gave up never does.
// Called from the main thread; the fetch callback and the hand-over's result come back to the thread that
// made the call.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <xcb/xcb.h>

#include "core/Clock.h"

class QObject;
class QThread;

namespace pelm {

class X11SelectionOwner {
public:
    // One format offered: requests for `target` get `bytes` as a property of type `type`, 8 bits per unit.
    struct Format {
        xcb_atom_t target = XCB_ATOM_NONE;
        xcb_atom_t type = XCB_ATOM_NONE;
        QByteArray bytes;
    };
    using DataTaken = std::function<void(xcb_window_t requestor)>;
    // What became of asking the clipboard manager to keep what we own.
    enum class HandOver { kept, refused, noManager, noAnswer };

    // How long a requestor may take to ask for the next piece of a large answer, or to take what we wrote,
    // before we give up on it.
    static constexpr std::chrono::milliseconds pieceWait{5000};

    // Connects to $DISPLAY on a thread of its own; without an X server nothing can be owned.
    explicit X11SelectionOwner(Clock& clock);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    bool isOpen() const { return window_ != XCB_WINDOW_NONE; }
    // The window that owns the clipboard when we do.
    xcb_window_t window() const { return window_; }

    // Takes the clipboard with `formats`, with a fresh server time; `onTaken` hears, on the calling thread,
    // of each requestor that took one of them. False when the server did not make us the owner.
    bool own(std::vector<Format> formats, DataTaken onTaken);
    // Serves `formats` from now on while keeping the ownership (no new owner for a clipboard manager to
    // copy), with the same `onTaken`.
    void serve(std::vector<Format> formats);
    // Leaves the clipboard without owner.
    void clear();
    // We own the clipboard now.
    bool owns() const;
    std::vector<Format> formats() const;

    // The windows we wrote data for that have not taken it yet and may still do so (within pieceWait of
    // our writing): applications reading what they asked for, in the middle of a paste.
    std::vector<xcb_window_t> untakenDeliveries() const;

    // Sends `window` a _NET_WM_PING; once its application answers, `answered` hears on the calling thread
    // whether that application (its X connection) asked for what we serve since we took the clipboard.
    // Whatever it asked before answering has reached us by then, since the X server keeps a client's
    // requests in order. Nothing is told when the window takes no pings or its application does not
    // answer within pieceWait.
    void ping(xcb_window_t window, std::function<void(bool askedSinceOwned)> answered);

    // Asks the desktop's clipboard manager (the owner of CLIPBOARD_MANAGER) to copy what we own, so that it
    // outlives us: kept once it says it has, noManager at once without a manager or when we own nothing,
    // noAnswer when it has not answered within `limit`.
    [[nodiscard]] QCoro::Task<HandOver> handOverToManager(std::chrono::milliseconds limit);

private:
    class Server;

    // Runs `job` on the owner thread and returns once it has run.
    void onOwnerThread(const std::function<void(Server&)>& job) const;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> threadContext_;  // lives on thread_: what blocking calls are queued to
    std::unique_ptr<Server> server_;          // made, used and destroyed on thread_ only
    Clock& clock_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace pelm
