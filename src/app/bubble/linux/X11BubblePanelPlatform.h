#pragma once
// The bubble's desktop on X11, through EWMH on Qt's own X connection:
// - floating: _NET_WM_STATE ABOVE, STICKY, SKIP_TASKBAR and SKIP_PAGER and _NET_WM_DESKTOP 0xFFFFFFFF
//   (every workspace), set on the unmapped window before each show (Qt merges its own states into them)
//   and re-requested from the window manager for a shown one;
// - the active workspace: the panel's _NET_WM_DESKTOP against the root's _NET_CURRENT_DESKTOP (without
//   a window manager there is one workspace and a shown panel is on it);
// - the input area: the SHAPE extension's input region, so that the clear parts of the window let clicks
//   through (X11 has no hit-testing by alpha);
// - the outline: without a compositing manager (nobody owns the _NET_WM_CM_S<screen> selection) the
//   server draws a 32-bit window's clear pixels black, so the SHAPE bounding region cuts the window to the
//   outline; with one, the bounding region is removed again. XFixes tells when the selection's owner
//   changes;
// - changes: PropertyNotify of the root's _NET_CURRENT_DESKTOP and _NET_ACTIVE_WINDOW;
// - the front application: DesktopWindows.
// Without an X11 display (offscreen, Wayland) every call does nothing and the panel counts as on the
// active workspace while shown.

#include <cstdint>
#include <initializer_list>
#include <optional>

#include <QAbstractNativeEventFilter>

#include "app/bubble/BubblePanelPlatform.h"
#include "platform/DesktopWindows.h"
#include "platform/linux/QtX11Display.h"

namespace pelm {

class X11BubblePanelPlatform final : public BubblePanelPlatform, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11BubblePanelPlatform(DesktopWindows& windows, QObject* parent = nullptr);
    ~X11BubblePanelPlatform() override;

    void prepare(QWidget& panel) override;
    void resetMembership(QWidget& panel) override;
    bool isOnActiveWorkspace(const QWidget& panel) override;
    void setInputArea(QWidget& panel, const QRect& area) override;
    void setOutline(QWidget& panel, const QRegion& outline) override;
    QString frontApplicationName() override;

    // Whether a compositing manager runs on the panel's screen.
    bool compositing() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Atoms {
        xcb_atom_t wmState = 0;
        xcb_atom_t above = 0;
        xcb_atom_t sticky = 0;
        xcb_atom_t skipTaskbar = 0;
        xcb_atom_t skipPager = 0;
        xcb_atom_t wmDesktop = 0;
        xcb_atom_t currentDesktop = 0;
        xcb_atom_t activeWindow = 0;
    };

    void watchCompositingManager();
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property) const;
    void sendStateMessage(xcb_window_t window, std::uint32_t action) const;
    void sendDesktopMessage(xcb_window_t window) const;
    // A client message about `window` to the window manager, through the root window.
    void sendRootMessage(xcb_window_t window, xcb_atom_t type,
                         std::initializer_list<std::uint32_t> data) const;

    DesktopWindows& windows_;
    std::optional<QtX11Display> x11_;
    Atoms atoms_;
    xcb_atom_t compositingSelection_ = 0;  // _NET_WM_CM_S<screen>
    xcb_window_t selectionWatcher_ = 0;    // receives XFixes' news of that selection; never mapped
    std::uint8_t xfixesFirstEvent_ = 0;    // 0: no XFixes, no news
};

}  // namespace pelm
