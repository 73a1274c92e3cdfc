#pragma once
// Owns the CLIPBOARD selection and serves its formats to whoever asks: the list of targets, the time of
// ownership, and each format's data, in pieces (INCR) when it is large. It serves from a thread and an X
// connection of its own, so that a busy main thread never keeps a pasting application waiting past its
// toolkit's time-out (which then reads a late answer as the text, or nothing). For a paste it answers by who
// asks: the paste's target gets formats of their own, everyone else (clipboard managers, other
// applications) the formats everyone gets, and a requestor that cannot be told empty text while the paste
// runs.
//
// A paste's target keeps its own formats until the user acts (UserActions: a key or click of the user's
// that reached an application, after the paste key): what it reads until then is for our paste, however late
// it runs it; what it reads after is the user's paste. Then the clipboard is taken anew for everyone (an
// application may keep what it read until the owner changes), or, for a terminal, the target merely gets
// what everyone gets, and a confirmation of the paste in another window of the terminal's own client (its
// dialog asking whether to paste several lines) is no action of the user's that ends it.
// Called from the main thread; the target's "given", the paste's end and the hand-over's result come back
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
#include "platform/UserActions.h"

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
    // ownership) in a request that answers the paste key (see keyGoesOut); `onOver` once the paste is judged
    // and the user acted since its key: the target gets what everyone gets.
    struct Target {
        xcb_window_t window = XCB_WINDOW_NONE;  // the focused window
        std::int32_t pid = 0;                   // the process the window names
        std::vector<Format> formats;
        std::vector<Format> unjudged;
        std::function<void()> onGiven;
        std::function<void()> onOver;
    };
    // The paste key going out: the server's time just before it, the window with the keyboard focus, and
    // the top-level window (or its frame) that holds it.
    struct PasteKey {
        DesktopTime before;
        xcb_window_t focus = XCB_WINDOW_NONE;
        xcb_window_t place = XCB_WINDOW_NONE;
    };
    // What became of a paste: its target took the text (a terminal: it may read it again once its user
    // confirmed the paste in a dialog of its own), or the text goes to it another way, and the paste it may
    // still run late gets what a requestor that cannot be judged gets (empty text).
    enum class Verdict { taken, takenByTerminal, givenUp };
    // What became of asking the clipboard manager to keep what we own.
    enum class HandOver { kept, refused, noManager, noAnswer };

    // How long a requestor may take to ask for the next piece of a large answer before we give up on it.
    static constexpr std::chrono::milliseconds pieceWait{5000};
    // How long a request of the target's waits for the keyboard tap to handle the input the server stamped
    // before it: a key of the user's the tap has not seen yet would let the user's own paste have our text.
    static constexpr std::chrono::milliseconds tapLagLimit{25};

    // Connects to $DISPLAY on a thread of its own; without an X server nothing can be owned. `userActions`
    // (none: the user is never seen acting, and a paste's target keeps its formats until the next offer)
    // must outlive this.
    explicit X11SelectionOwner(Clock& clock, UserActions* userActions = nullptr);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    bool isOpen() const { return window_ != XCB_WINDOW_NONE; }
    // The window that owns the clipboard when we do.
    xcb_window_t window() const { return window_; }

    // Takes the clipboard with `formats` for everyone, and `target`'s own formats for its clients, with a
    // fresh server time that no event carries (a toolkit that names it in a request read it from our
    // ownership); `target.onGiven` and `target.onOver` are told on the calling thread. False when the
    // server did not make us the owner.
    bool own(std::vector<Format> formats, Target target);
    bool own(std::vector<Format> formats) { return own(std::move(formats), Target()); }
    // Takes the clipboard anew with `formats` for everyone, the paste's target keeping what it gets.
    bool ownKeepingTarget(std::vector<Format> formats);
    // The target's paste key goes out once this returns. A request of the target counts as its paste only
    // from now on, and only when the time it names is not from before the key, or is the time we took the
    // clipboard at (GTK 4 names it): a read the target made at the new owner, before it saw the key, takes
    // nothing. Returns at a later server time than any such read can name (at most a millisecond's wait),
    // so that the key's own time tells the paste from it.
    PasteKey keyGoesOut();
    // Whether the target has been given the text by now: every request that came before is answered first.
    bool givenByNow();
    // The paste is judged; it ends once the user acts after its key (at once when they already did).
    void judge(Verdict verdict);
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
    UserActions* userActions_;
    std::uint64_t watcher_ = 0;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace pelm
