#pragma once
// Who asks for a paste's text: its target, another application, or one that cannot be told. The target is
// the focused window's own X client, every client of the target's process or of a process it started
// (a toolkit's second connection, a helper such as `xclip -o`), and every client with a window embedded in
// the focused window (XEmbed). Requestors are judged when they ask, not when the paste is
// offered: a connection opened later is judged like the others. Each client is judged once per paste.
// Used on the clipboard owner's thread, with its connection.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <xcb/xcb.h>

namespace pelm {

// Whether `pid` is `ancestor` or a process it started (followed up its parents, a bounded number of steps,
// through /proc).
bool isInProcessTree(std::int32_t pid, std::int32_t ancestor);

class X11ClipboardRequestors {
public:
    enum class Party { target, other, unknown };

    // No paste: nobody is its target.
    X11ClipboardRequestors() = default;
    // A paste into `focusedWindow` (none when unknown) of the process `pid`.
    X11ClipboardRequestors(xcb_connection_t* connection, xcb_window_t focusedWindow, std::int32_t pid);

    bool hasTarget() const { return connection_ != nullptr; }
    // The party of the client that made `requestor`.
    Party judge(xcb_window_t requestor);

private:
    std::uint32_t clientOf(xcb_window_t window) const { return window & ~resourceMask_; }
    Party judgeClient(xcb_window_t requestor);
    // Whether `client` made a window inside the focused window.
    bool isEmbedded(std::uint32_t client);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t resourceMask_ = 0;
    xcb_window_t focused_ = XCB_WINDOW_NONE;
    std::int32_t process_ = 0;
    std::unordered_map<std::uint32_t, Party> judged_;
    std::optional<std::unordered_set<std::uint32_t>> embedded_;  // read once, when first needed
};

}  // namespace pelm
