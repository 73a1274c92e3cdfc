#pragma once
// Who asks for a paste's text: its target, another application, or one that cannot be told. The target is
// the focused window's own X client, every client of the target's process, every client with a window
// embedded in the focused window (XEmbed), and a client of a process the target started in its own session
// (a helper such as `xclip -o`) unless it follows the clipboard. A program the user started from the
// target into a session of its own (from a terminal's shell: a clipboard manager, a watcher) is not the
// target, nor is a follower: a client of such a helper process that read at the new owner before the
// paste key went out.
// Requestors are judged anew at each request, not when the paste is offered: a connection opened later is
// judged like the others, and the server gives a gone client's identifier to the next one, which must not
// inherit its verdict (a follower is known by its identifier and its process together).
// Used on the clipboard owner's thread, with its connection.

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace pelm {

// Whether `pid` is `ancestor` or a process it started (followed up its parents, a bounded number of steps,
// through /proc).
bool isInProcessTree(std::int32_t pid, std::int32_t ancestor);
// The session of process `pid` (a terminal's shell begins one of its own); none when it cannot be read.
std::optional<std::int32_t> sessionOf(std::int32_t pid);

class X11ClipboardRequestors {
public:
    enum class Party { target, other, unknown };

    // No paste: nobody is its target.
    X11ClipboardRequestors() = default;
    // A paste into `focusedWindow` (none when unknown) of the process `pid`.
    X11ClipboardRequestors(xcb_connection_t* connection, xcb_window_t focusedWindow, std::int32_t pid);

    bool hasTarget() const { return connection_ != nullptr; }
    // The party of the client that made `requestor`; `keySent`: the paste key has gone out.
    Party judge(xcb_window_t requestor, bool keySent);

private:
    struct Follower {
        std::uint32_t client;
        std::int32_t pid;
        friend bool operator==(const Follower&, const Follower&) = default;
    };

    std::uint32_t clientOf(xcb_window_t window) const { return window & ~resourceMask_; }
    // Whether `pid` is a helper the target started in its own session.
    bool isTargetsHelper(std::int32_t pid) const;
    // Whether `client` made a window inside the focused window now.
    bool isEmbedded(std::uint32_t client) const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t resourceMask_ = 0;
    xcb_window_t focused_ = XCB_WINDOW_NONE;
    std::int32_t process_ = 0;
    std::optional<std::int32_t> session_;
    std::vector<Follower> followers_;
};

}  // namespace pelm
