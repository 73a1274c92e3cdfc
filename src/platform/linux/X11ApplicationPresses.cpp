#include "platform/linux/X11ApplicationPresses.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/linux/XcbConnection.h"

namespace pelm {
namespace {

// How far the walk down the windows under the pointer goes: toolkits nest a few windows, window managers
// a frame or two.
constexpr int maxDepth = 16;

constexpr std::uint64_t controlBit = 0x40000;
constexpr std::uint64_t optionBit = 0x80000;
constexpr std::uint64_t commandBit = 0x100000;

xcb_get_property_cookie_t askForProperty(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property) {
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_ANY, 0, 0);
}

bool answerHasProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

}  // namespace

bool X11ApplicationPresses::start(xcb_connection_t* connection, xcb_window_t root) {
    connection_ = connection;
    root_ = root;
    const std::uint32_t events = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
    wmState_ = internAtom(connection, "WM_STATE");
    windowType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    desktopType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
    dockType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    return xcb_connection_has_error(connection) == 0;
}

void X11ApplicationPresses::keyPressed(const Key& key, const std::function<std::uint64_t()>& heldModifiers) {
    std::optional<std::uint64_t> modifiers;
    const auto held = [&] {
        if (!modifiers) {
            modifiers = heldModifiers();
        }
        return *modifiers;
    };
    // A grab that outlasts its shortcut's modifiers is no shortcut's: keys typed into it count again.
    if (anotherProgramGrabs_ && held() == 0) {
        anotherProgramGrabs_ = false;
    }
    const bool copies = key.isCopyKey && (held() & (controlBit | optionBit | commandBit)) == controlBit;
    const bool reaches = !key.isModifier && !key.isOurs && !copies && !anotherProgramGrabs_;
    if (reaches) {
        lastPress_.record(key.time);
    }
    lastKey_ = LastKey{key.time, key.x11Keycode, reaches, key.isOurs};
}

void X11ApplicationPresses::keyReleased(std::uint8_t x11Keycode) {
    if (lastKey_ && lastKey_->x11Keycode == x11Keycode) {
        lastKey_.reset();
    }
}

void X11ApplicationPresses::typed(DesktopTime time) {
    lastPress_.record(time);
}

void X11ApplicationPresses::keyboardGrab(bool taken) {
    if (!taken) {
        anotherProgramGrabs_ = false;
        return;
    }
    // Only a grab a held key set off is a shortcut's; our own grabs keep what they take anyway.
    if (!lastKey_ || lastKey_->isOurs) {
        return;
    }
    if (lastKey_->recorded) {
        lastPress_.withdraw(lastKey_->time);
        lastKey_->recorded = false;
    }
    anotherProgramGrabs_ = true;
}

void X11ApplicationPresses::buttonPressed(DesktopTime time) {
    if (landsOnAnApplication()) {
        lastPress_.record(time);
    }
}

bool X11ApplicationPresses::landsOnAnApplication() const {
    if (connection_ == nullptr) {
        return true;
    }
    xcb_window_t window = root_;
    xcb_window_t topLevel = XCB_WINDOW_NONE;
    for (int depth = 0; depth < maxDepth; ++depth) {
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, window), nullptr));
        // A window gone meanwhile, a pointer on another screen: nothing tells, and the press counts.
        if (!pointer || pointer->same_screen == 0) {
            return true;
        }
        if (pointer->child == XCB_WINDOW_NONE) {
            break;
        }
        window = pointer->child;
        if (topLevel == XCB_WINDOW_NONE) {
            topLevel = window;
        }
        // A window the window manager manages: an application's, unless it is the desktop or a panel.
        if (hasProperty(window, wmState_)) {
            return !isDesktopOrPanel(window);
        }
    }
    // The root window is the desktop. Otherwise no managed window is under the pointer: a window manager's
    // frame, which holds one, or an application's own window (a menu, or any where no window manager runs).
    return topLevel != XCB_WINDOW_NONE && !holdsAClient(topLevel);
}

bool X11ApplicationPresses::hasProperty(xcb_window_t window, xcb_atom_t property) const {
    return property != XCB_ATOM_NONE &&
           answerHasProperty(connection_, askForProperty(connection_, window, property));
}

bool X11ApplicationPresses::isDesktopOrPanel(xcb_window_t window) const {
    const std::vector<std::uint32_t> types = cardinals(connection_, window, windowType_, XCB_ATOM_ATOM);
    return std::any_of(types.begin(), types.end(),
                       [&](std::uint32_t type) { return type == desktopType_ || type == dockType_; });
}

// Whether a managed window is among the children of `window` or theirs (window managers frame a client
// once or twice).
bool X11ApplicationPresses::holdsAClient(xcb_window_t window) const {
    if (wmState_ == XCB_ATOM_NONE) {
        return false;
    }
    std::vector<xcb_window_t> level{window};
    for (int generation = 0; generation < 2 && !level.empty(); ++generation) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (const xcb_window_t parent : level) {
            trees.push_back(xcb_query_tree(connection_, parent));
        }
        std::vector<xcb_window_t> children;
        for (const auto cookie : trees) {
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, cookie, nullptr));
            if (tree) {
                const xcb_window_t* first = xcb_query_tree_children(tree.get());
                children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
            }
        }
        std::vector<xcb_get_property_cookie_t> states;
        for (const xcb_window_t child : children) {
            states.push_back(askForProperty(connection_, child, wmState_));
        }
        bool found = false;
        for (const auto cookie : states) {
            found = answerHasProperty(connection_, cookie) || found;  // every answer taken
        }
        if (found) {
            return true;
        }
        level = std::move(children);
    }
    return false;
}

}  // namespace pelm
