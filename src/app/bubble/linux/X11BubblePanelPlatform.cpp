/*
 * Carries the bubble's wishes to the X server and window manager over Qt's own connection:
 * properties before the window is shown, messages to the root window afterwards, and the shape
 * extension for clicks and outline. In the other direction, a native event filter turns changes of
 * the root's properties and of the compositing selection into signals. Without an X11 connection
 * the window calls do nothing, and a visible panel counts as on the active workspace. Requests are
 * buffered, so each public method that changes something ends with a flush.
 */
#include "app/bubble/linux/X11BubblePanelPlatform.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QWidget>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include "platform/linux/XcbConnection.h"

namespace pelm {

namespace {

// The desktop number that stands for all desktops, both when written and when read back.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

xcb_window_t windowOf(const QWidget& panel) {
    return static_cast<xcb_window_t>(panel.winId());
}

// The protocol carries positions and sizes in 16 bits, so positions must lie within -32768 to
// 32767 and sizes within 0 to 65535.
xcb_rectangle_t xcbRectangle(const QRect& rect) {
    return {static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
            static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height())};
}

// The number of the screen whose root window is `root` (0 when it is not found).
int screenNumber(xcb_connection_t* connection, xcb_window_t root) {
    // Roots are counted in the order the server lists them: the second root gives 1.
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
         xcb_screen_next(&it), ++number) {
        if (it.data->root == root) {
            return number;
        }
    }
    return 0;
}

}  // namespace

X11BubblePanelPlatform::X11BubblePanelPlatform(DesktopWindows& windows, QObject* parent)
    : BubblePanelPlatform(parent), windows_(windows), x11_(qtX11Display()) {
    if (!x11_) {
        return;
    }
    xcb_connection_t* connection = x11_->connection;
    atoms_ = Atoms{internAtom(connection, "_NET_WM_STATE"),
                   internAtom(connection, "_NET_WM_STATE_ABOVE"),
                   internAtom(connection, "_NET_WM_STATE_STICKY"),
                   internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                   internAtom(connection, "_NET_WM_STATE_SKIP_PAGER"),
                   internAtom(connection, "_NET_WM_DESKTOP"),
                   internAtom(connection, "_NET_CURRENT_DESKTOP"),
                   internAtom(connection, "_NET_ACTIVE_WINDOW")};
    // Hear the root's property changes too, keeping whatever Qt already listens to there.
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, x11_->root), nullptr));
    // Setting the event mask replaces this client's whole mask on the root. Qt shares the
    // connection and thus the mask, so leaving out its bits would cut off its own events.
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, x11_->root, XCB_CW_EVENT_MASK, &mask);
    watchCompositingManager();
    xcb_flush(connection);
    // Installed last, as the filter compares events with the atoms and the selection watcher set
    // up above.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11BubblePanelPlatform::~X11BubblePanelPlatform() {
    if (!x11_) {
        return;
    }
    // The application object may be gone before this one, and there is then no filter list to
    // leave.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    if (selectionWatcher_ != 0) {
        xcb_destroy_window(x11_->connection, selectionWatcher_);
        xcb_flush(x11_->connection);
    }
}

// A compositing manager owns a selection named after its screen, "_NET_WM_CM_S0" on screen 0. Each
// early return leaves xfixesFirstEvent_ at 0, so no change is reported, though compositing() can
// still ask for the owner if the atom exists.
void X11BubblePanelPlatform::watchCompositingManager() {
    xcb_connection_t* connection = x11_->connection;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber(connection, x11_->root));
    compositingSelection_ = internAtom(connection, selection.c_str());
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (compositingSelection_ == 0 || xfixes == nullptr || xfixes->present == 0) {
        return;
    }
    // XFixes expects a client to state its version before it makes other requests.
    const XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version) {
        return;
    }
    // A window of our own to hear about the selection, so that nothing Qt selects on its windows is replaced.
    selectionWatcher_ = xcb_generate_id(connection);
    // Input-only and never mapped: it exists just to receive events.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, selectionWatcher_, x11_->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(connection, selectionWatcher_, compositingSelection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Extension events are numbered from a base that the server assigns, so it is kept for the
    // filter. Set only once the watcher has subscribed.
    xfixesFirstEvent_ = xfixes->first_event;
}

bool X11BubblePanelPlatform::compositing() const {
    if (!x11_ || compositingSelection_ == 0) {
        return false;
    }
    // Asked of the server on each call, which costs a round trip but never gives a stale answer.
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x11_->connection, xcb_get_selection_owner(x11_->connection, compositingSelection_), nullptr));
    return owner && owner->owner != XCB_NONE;
}

// Meant for a window not yet shown: the window manager reads these properties when the window is
// mapped. Once it is mapped, changes have to be requested by message, as resetMembership does.
void X11BubblePanelPlatform::prepare(QWidget& panel) {
    if (!x11_) {
        return;
    }
    const xcb_window_t window = windowOf(panel);
    const std::array<xcb_atom_t, 4> states{atoms_.above, atoms_.sticky, atoms_.skipTaskbar, atoms_.skipPager};
    xcb_change_property(x11_->connection, XCB_PROP_MODE_REPLACE, window, atoms_.wmState, XCB_ATOM_ATOM, 32,
                        states.size(), states.data());
    xcb_change_property(x11_->connection, XCB_PROP_MODE_REPLACE, window, atoms_.wmDesktop, XCB_ATOM_CARDINAL,
                        32, 1, &kAllDesktops);
    xcb_flush(x11_->connection);
}

void X11BubblePanelPlatform::resetMembership(QWidget& panel) {
    if (!x11_) {
        return;
    }
    // A hidden panel is not managed yet, so writing the properties afresh is enough.
    if (!panel.isVisible()) {
        prepare(panel);
        return;
    }
    const xcb_window_t window = windowOf(panel);
    // Removed and then added, so that the window manager applies the states anew even where it
    // believes they are already set.
    sendStateMessage(window, kStateRemove);
    sendStateMessage(window, kStateAdd);
    sendDesktopMessage(window);
    xcb_flush(x11_->connection);
}

void X11BubblePanelPlatform::sendStateMessage(xcb_window_t window, std::uint32_t action) const {
    // One message changes at most two states.
    sendRootMessage(window, atoms_.wmState, {action, atoms_.above, atoms_.sticky, kSourceApplication});
    sendRootMessage(window, atoms_.wmState,
                    {action, atoms_.skipTaskbar, atoms_.skipPager, kSourceApplication});
}

void X11BubblePanelPlatform::sendDesktopMessage(xcb_window_t window) const {
    sendRootMessage(window, atoms_.wmDesktop, {kAllDesktops, kSourceApplication});
}

// Takes at most five values, the room in a 32-bit client message; those not given stay 0. The
// caller flushes, so that several messages can leave together.
void X11BubblePanelPlatform::sendRootMessage(xcb_window_t window, xcb_atom_t type,
                                             std::initializer_list<std::uint32_t> data) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), std::begin(message.data.data32));
    // Sent to the root with the two masks under which window managers listen for such requests.
    xcb_send_event(x11_->connection, 0, x11_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

std::optional<std::uint32_t> X11BubblePanelPlatform::cardinal(xcb_window_t window,
                                                              xcb_atom_t property) const {
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x11_->connection, xcb_get_property(x11_->connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // A missing property comes back with format 0, and one of another type with no value bytes, so
    // both end as "no value" instead of a wrong number.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    // Copied out here, because the value lies inside the reply, which is freed on return.
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool X11BubblePanelPlatform::isOnActiveWorkspace(const QWidget& panel) {
    if (!panel.isVisible()) {
        return false;
    }
    if (!x11_) {
        return true;
    }
    const auto current = cardinal(x11_->root, atoms_.currentDesktop);
    const auto own = cardinal(windowOf(panel), atoms_.wmDesktop);
    if (!current || !own) {
        return true;  // no window manager keeps workspaces: there is only the one
    }
    // With desktop 2 current, a panel on 2 or on all desktops counts as seen, and one on 1 does
    // not.
    return *own == kAllDesktops || *own == *current;
}

void X11BubblePanelPlatform::setInputArea(QWidget& panel, const QRect& area) {
    if (!x11_) {
        return;
    }
    // Only the input shape changes: clicks outside the rectangle reach the window beneath, while
    // the panel is drawn as before.
    const xcb_rectangle_t rectangle = xcbRectangle(area);
    xcb_shape_rectangles(x11_->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         windowOf(panel), 0, 0, 1, &rectangle);
    xcb_flush(x11_->connection);
}

void X11BubblePanelPlatform::setOutline(QWidget& panel, const QRegion& outline) {
    if (!x11_) {
        return;
    }
    const xcb_window_t window = windowOf(panel);
    // With compositing, the clear parts blend with what lies beneath and the window needs no
    // cutting. Otherwise it is cut to the pill, so this has to run again whenever compositing
    // starts or stops.
    if (compositing()) {
        // No bounding region: the window is its whole rectangle again.
        xcb_shape_mask(x11_->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rectangles;
        rectangles.reserve(static_cast<std::size_t>(outline.rectCount()));
        // An empty outline gives no rectangles and so an empty region, which hides the window
        // entirely; that differs from the removed region above.
        std::transform(outline.begin(), outline.end(), std::back_inserter(rectangles), xcbRectangle);
        xcb_shape_rectangles(x11_->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
    }
    xcb_flush(x11_->connection);
}

QString X11BubblePanelPlatform::frontApplicationName() {
    const std::optional<QString> name = windows_.frontApplicationName();
    // An empty name counts as unknown too.
    return name && !name->isEmpty() ? *name : QStringLiteral("?");
}

bool X11BubblePanelPlatform::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, and masking it lets both kinds match: 0x9C
    // becomes 0x1C, which is 28, a property notice.
    const std::uint8_t type = event->response_type & 0x7F;
    // The test for 0 matters because the selection notice has offset 0: without XFixes, a type of
    // 0, which marks an error, would match.
    if (xfixesFirstEvent_ != 0 && type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // Other selections may be watched on the shared connection, so both the window and the
        // selection have to be ours.
        if (notify->window == selectionWatcher_ && notify->selection == compositingSelection_) {
            emit compositingChanged();
        }
        return false;
    }
    if (type != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // Property notices for Qt's own windows pass through here too; only the root's tell of the
    // desktop.
    if (change->window != x11_->root) {
        return false;
    }
    if (change->atom == atoms_.currentDesktop) {
        emit activeWorkspaceChanged();
    } else if (change->atom == atoms_.activeWindow) {
        emit frontApplicationChanged();
    }
    return false;  // Qt sees every event as well
}

}  // namespace pelm
