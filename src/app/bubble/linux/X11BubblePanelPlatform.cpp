#include "app/bubble/linux/X11BubblePanelPlatform.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <QCoreApplication>
#include <QWidget>
#include <xcb/shape.h>

#include "platform/linux/XcbConnection.h"

namespace pelm {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

xcb_window_t windowOf(const QWidget& panel) {
    return static_cast<xcb_window_t>(panel.winId());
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
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, x11_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11BubblePanelPlatform::~X11BubblePanelPlatform() {
    if (x11_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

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
    if (!panel.isVisible()) {
        prepare(panel);
        return;
    }
    const xcb_window_t window = windowOf(panel);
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

void X11BubblePanelPlatform::sendRootMessage(xcb_window_t window, xcb_atom_t type,
                                             std::initializer_list<std::uint32_t> data) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), std::begin(message.data.data32));
    xcb_send_event(x11_->connection, 0, x11_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

std::optional<std::uint32_t> X11BubblePanelPlatform::cardinal(xcb_window_t window,
                                                              xcb_atom_t property) const {
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x11_->connection, xcb_get_property(x11_->connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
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
    return *own == kAllDesktops || *own == *current;
}

void X11BubblePanelPlatform::setInputArea(QWidget& panel, const QRect& area) {
    if (!x11_) {
        return;
    }
    const xcb_rectangle_t rectangle{static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                                    static_cast<std::uint16_t>(area.width()),
                                    static_cast<std::uint16_t>(area.height())};
    xcb_shape_rectangles(x11_->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         windowOf(panel), 0, 0, 1, &rectangle);
    xcb_flush(x11_->connection);
}

QString X11BubblePanelPlatform::frontApplicationName() {
    const FrontApplication front = windows_.frontApplication();
    return front.name && !front.name->isEmpty() ? *front.name : QStringLiteral("?");
}

bool X11BubblePanelPlatform::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
        return false;
    }
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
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
