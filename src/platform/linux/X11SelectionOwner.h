#pragma once
// Owns the CLIPBOARD selection and serves its formats to whoever asks: the list of targets, the time of
// ownership, and each format's data, in pieces (INCR) when it is large. It serves from a thread and an X
// connection of its own, so that a busy main thread never keeps a pasting application waiting past its
// toolkit's time-out (which then reads a late answer as the text, or nothing). For a paste it answers by who
// asks: the paste's target gets formats of their own, everyone else (clipboard managers, other
// applications) the formats everyone gets, and a requestor that cannot be told empty text while the paste
// runs.
// Called from the main thread; the target's "given", its ping's answer and the hand-over's result come back
// to the thread that made the call.

#include <chrono>
#include <cstdint>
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
    // A paste: who its target is (judged when each requestor asks, see X11ClipboardRequestors), what the
    // target gets, and what a requestor that cannot be judged gets meanwhile; `onGiven` hears once the
    // target has been answered with one of `formats`' data (not merely the list of targets or the time of
    // ownership) in a request that answers the paste key (see keyGoesOut).
    struct Target {
        xcb_window_t window = XCB_WINDOW_NONE;  // the focused window
        std::int32_t pid = 0;                   // the process the window names
        std::vector<Format> formats;
        std::vector<Format> unjudged;
        std::function<void()> onGiven;
    };
    // What became of asking the clipboard manager to keep what we own.
    enum class HandOver { kept, refused, noManager, noAnswer };

    // How long a requestor may take to ask for the next piece of a large answer before we give up on it.
    static constexpr std::chrono::milliseconds pieceWait{5000};

    // Connects to $DISPLAY on a thread of its own; without an X server nothing can be owned.
    explicit X11SelectionOwner(Clock& clock);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    bool isOpen() const { return window_ != XCB_WINDOW_NONE; }
    // The window that owns the clipboard when we do.
    xcb_window_t window() const { return window_; }

    // Takes the clipboard with `formats` for everyone, and `target`'s own formats for its clients, with a
    // fresh server time; `target.onGiven` is told on the calling thread. False when the server did not make
    // us the owner.
    bool own(std::vector<Format> formats, Target target);
    bool own(std::vector<Format> formats) { return own(std::move(formats), Target()); }
    // The target gets `formats` from now on (the ownership stays: no new owner for a clipboard manager to
    // copy); `onGiven` (told on the calling thread) hears once it has been answered with their data.
    void serveTarget(std::vector<Format> formats, std::function<void()> onGiven = nullptr);
    // Takes the clipboard anew with `formats` for everyone, the paste's target keeping what it gets.
    bool ownKeepingTarget(std::vector<Format> formats);
    // The target's paste key goes out once this returns. A request of the target counts as its paste only
    // from now on, and only when the time it names (the time of the last event its requestor saw) is not
    // from before the key: a read the target made at the new owner, before it saw the key, takes nothing.
    // Returns at a later server time than any such read can name (at most a millisecond's wait), so that
    // the key's own time tells the paste from it.
    void keyGoesOut();
    // Asks the target's window whether it handles its events (_NET_WM_PING); `onAnswer` is told on the
    // calling thread once it has answered, at once when the window cannot be asked.
    void pingTarget(std::function<void()> onAnswer);
    // Everyone gets what everyone gets from now on.
    void endTarget();
    // Leaves the clipboard without owner.
    void clear();
    // We own the clipboard now.
    bool owns() const;
    // The formats everyone but a paste's target gets.
    std::vector<Format> formats() const;

    // Asks the desktop's clipboard manager (the owner of CLIPBOARD_MANAGER) to copy what we own, so that it
    // outlives us: kept once it says it has, noManager at once without a manager or when we own nothing,
    // noAnswer when it has not answered within `limit`.
    [[nodiscard]] QCoro::Task<HandOver> handOverToManager(std::chrono::milliseconds limit);

private:
    class Server;

    // `told` as a function that runs it on the calling thread.
    static std::function<void()> onCallingThread(std::function<void()> told);
    // Runs `job` on the owner thread and returns once it has run.
    void onOwnerThread(const std::function<void(Server&)>& job) const;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> threadContext_;  // lives on thread_: what blocking calls are queued to
    std::unique_ptr<Server> server_;          // made, used and destroyed on thread_ only
    Clock& clock_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace pelm
