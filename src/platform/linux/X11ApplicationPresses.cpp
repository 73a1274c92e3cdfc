#include "platform/linux/X11ApplicationPresses.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <xcb/xfixes.h>

#include "platform/linux/X11PointerMotions.h"
#include "platform/linux/XcbConnection.h"

namespace pelm {
namespace {

// How far the walk down the windows under the pointer goes: toolkits nest a few windows, window managers
// a frame or two.
constexpr int maxDepth = 16;

// How long after a copy shortcut the application may take the CLIPBOARD for the shortcut to have copied;
// a busy one takes longer, and its copy then counts as a press, which never sends a stale selection.
constexpr std::uint32_t copyConfirmationMs = 2000;

constexpr std::uint64_t shiftBit = 0x20000;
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

// A press answered for later than this after it happened may have been dragged away: a person's pointer
// stays put for about this long once the button is down (a click lets go later, which the answer shows).
constexpr std::int32_t stillAfterPressMs = 50;

// Whether the server's answer shows `button` still held.
bool isStillHeld(const xcb_query_pointer_reply_t& pointer, std::uint32_t button) {
    return button < 1 || button > 5 || (pointer.mask & (XCB_BUTTON_MASK_1 << (button - 1))) != 0;
}

// What a key reaching the focused application does to its selection. With Control a caret key moves by
// words, and still ends or extends; with Alt or Super any key is a shortcut.
PressEffect effectOfKey(KeyRole role, std::uint64_t modifiers) {
    const bool shortcut = (modifiers & (optionBit | commandBit)) != 0;
    switch (role) {
        case KeyRole::caret:
            if (shortcut) {
                return PressEffect::mayChange;
            }
            return (modifiers & shiftBit) != 0 ? PressEffect::extends : PressEffect::ends;
        case KeyRole::typing:
            return shortcut || (modifiers & controlBit) != 0 ? PressEffect::mayChange : PressEffect::ends;
        case KeyRole::other:
            break;
    }
    return PressEffect::mayChange;
}

// With Shift the left or middle button extends the selection. A click is otherwise judged by what it did,
// never by its kind: the left button places the caret and ends a selection in a field, keeps it on a
// toolbar's button (an editor's Bold), in a scroll bar and when it drags the selection away; the middle one
// pastes; the application shows which, and takes the desktop's selection anew when a click selected.
PressEffect effectOfButton(std::uint32_t button, std::uint64_t modifiers) {
    const bool extending = (button == 1 || button == 2) && (modifiers & shiftBit) != 0;
    return extending ? PressEffect::extends : PressEffect::mayChange;
}

}  // namespace

bool X11ApplicationPresses::start(xcb_connection_t* connection, xcb_window_t root,
                                  X11PointerMotions& motions) {
    connection_ = connection;
    motions_ = &motions;
    root_ = root;
    const std::uint32_t events = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
    wmState_ = internAtom(connection, "WM_STATE");
    windowType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE");
    desktopType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
    dockType_ = internAtom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    // Without XFixes no copy is ever confirmed: every copy shortcut counts as a press.
    if (xfixesFirstEvent(connection) != 0) {
        xcb_xfixes_select_selection_input(connection, root, internAtom(connection, "CLIPBOARD"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    return xcb_connection_has_error(connection) == 0;
}

void X11ApplicationPresses::keyPressed(const Key& key, const std::function<std::uint64_t()>& heldModifiers) {
    sinceStamped(key.time);
    handledUntil(key.time);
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
    // A modifier alone reaches the application too: the Control of the user's Ctrl+V comes a moment before
    // its V, in time for the clipboard to be taken anew before an application that pastes what it read at
    // the owner's change (Chromium) pastes.
    if (!key.isOurs && !anotherProgramGrabs_) {
        acted(key.time);
    }
    const bool reaches = !key.isModifier && !key.isOurs && !anotherProgramGrabs_;
    if (reaches) {
        lastPress_.record(key.time, effectOfKey(key.role, held()));
        const bool mayCopy = key.isCopyKey && (held() & (controlBit | optionBit | commandBit)) == controlBit;
        unconfirmedCopy_ = mayCopy ? std::optional(key.time) : std::nullopt;
    }
    lastKey_ = LastKey{key.time, key.x11Keycode, reaches, key.isOurs};
}

void X11ApplicationPresses::keyReleased(std::uint8_t x11Keycode) {
    if (lastKey_ && lastKey_->x11Keycode == x11Keycode) {
        lastKey_.reset();
    }
}

void X11ApplicationPresses::typed(DesktopTime time, bool changesNothing) {
    sinceStamped(time);
    handledUntil(time);
    if (!changesNothing) {
        lastPress_.record(time, PressEffect::ends);
    }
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

void X11ApplicationPresses::clipboardTaken(DesktopTime time, xcb_window_t owner) {
    if (!unconfirmedCopy_ || time.isBefore(*unconfirmedCopy_) ||
        time.milliseconds - unconfirmedCopy_->milliseconds > copyConfirmationMs ||
        !isOfTheFocusedApplication(owner)) {
        return;
    }
    // It copied: the selection it copied is still the one shown. A press since then stays the last.
    lastPress_.withdraw(*unconfirmedCopy_);
    unconfirmedCopy_.reset();
}

xcb_window_t X11ApplicationPresses::focusedWindow() const {
    if (connection_ == nullptr) {
        return XCB_WINDOW_NONE;
    }
    const XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return XCB_WINDOW_NONE;
    }
    return focus->focus;
}

bool X11ApplicationPresses::isOfTheFocusedApplication(xcb_window_t window) const {
    const xcb_window_t focus = focusedWindow();
    // No focus, or the focus following the pointer: nothing tells which application is in front.
    if (focus == XCB_WINDOW_NONE) {
        return false;
    }
    const std::uint32_t clientPart = ~xcb_get_setup(connection_)->resource_id_mask;
    return (focus & clientPart) == (window & clientPart);
}

void X11ApplicationPresses::acted(DesktopTime time, xcb_window_t place) {
    if (userActions_ == nullptr) {
        return;
    }
    const xcb_window_t focus = focusedWindow();
    if (place == XCB_WINDOW_NONE && connection_ != nullptr) {
        place = topLevelOf(connection_, focus);
    }
    userActions_->record({time, focus, place});
}

void X11ApplicationPresses::handledUntil(DesktopTime time) {
    if (userActions_ != nullptr) {
        userActions_->handledUntil(time);
    }
}

std::int32_t X11ApplicationPresses::sinceStamped(DesktopTime stamp) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
    const auto distance =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(now.count()) - stamp.milliseconds);
    if (!promptestDistance_ || distance < *promptestDistance_) {
        promptestDistance_ = distance;
    }
    return distance - *promptestDistance_;
}

void X11ApplicationPresses::buttonPressed(DesktopTime time, std::uint32_t button,
                                          const std::function<std::uint64_t()>& heldModifiers) {
    sinceStamped(time);
    handledUntil(time);
    xcb_window_t under = XCB_WINDOW_NONE;
    if (!landsOnAnApplication(time, button, under)) {
        return;
    }
    acted(time, under);
    lastPress_.record(time, effectOfButton(button, heldModifiers()));
}

bool X11ApplicationPresses::landsOnAnApplication(DesktopTime time, std::uint32_t button,
                                                 xcb_window_t& under) {
    if (connection_ == nullptr || wmState_ == XCB_ATOM_NONE) {
        return true;
    }
    const auto question = xcb_query_pointer(connection_, root_);
    xcb_flush(connection_);
    motions_->askAfterPress();
    const XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection_, question, nullptr));
    const bool moved = motions_->movedAfter(time, button);
    // A pointer on another screen, a button let go (a menu's window may be gone with it), an answer that
    // came late or after the pointer moved on: the pointer may be elsewhere than at the press, nothing
    // tells, and the press counts.
    if (!pointer || pointer->same_screen == 0 || !isStillHeld(*pointer, button) || moved ||
        sinceStamped(time) > stillAfterPressMs) {
        return true;
    }
    under = pointer->child;
    // The root window is the desktop.
    return pointer->child != XCB_WINDOW_NONE &&
           landsOnAClient(pointer->child, pointer->root_x, pointer->root_y);
}

// Walks down from the top-level window under (x, y) on the root window, one round trip a level.
bool X11ApplicationPresses::landsOnAClient(xcb_window_t topLevel, std::int16_t x, std::int16_t y) const {
    xcb_window_t window = topLevel;
    for (int depth = 0; depth < maxDepth; ++depth) {
        const auto state = askForProperty(connection_, window, wmState_);
        const auto type = askForCardinals(connection_, window, windowType_, XCB_ATOM_ATOM);
        const auto below = xcb_translate_coordinates(connection_, root_, window, x, y);
        const bool managed = answerHasProperty(connection_, state);
        const bool desktopOrPanel = isDesktopOrPanel(type);
        const XcbReply<xcb_translate_coordinates_reply_t> child(
            xcb_translate_coordinates_reply(connection_, below, nullptr));
        // A window the window manager manages: an application's, unless it is the desktop or a panel.
        if (managed) {
            return !desktopOrPanel;
        }
        // A window gone meanwhile: nothing tells, and the press counts.
        if (!child) {
            return true;
        }
        if (child->child == XCB_WINDOW_NONE) {
            break;
        }
        window = child->child;
    }
    // No managed window is under the pointer: a window manager's frame, which holds one, or an
    // application's own window (a menu, or any where no window manager runs).
    return !holdsAClient(topLevel);
}

bool X11ApplicationPresses::isDesktopOrPanel(xcb_get_property_cookie_t windowType) const {
    const std::vector<std::uint32_t> types = cardinalsIn(connection_, windowType);
    return std::any_of(types.begin(), types.end(),
                       [&](std::uint32_t type) { return type == desktopType_ || type == dockType_; });
}

// Whether a managed window is among the children of `window` or theirs (window managers frame a client
// once or twice).
bool X11ApplicationPresses::holdsAClient(xcb_window_t window) const {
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
