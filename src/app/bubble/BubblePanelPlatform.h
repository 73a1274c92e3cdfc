#pragma once
// BubblePanelPlatform: what the bubble window needs of the desktop beyond Qt, so that its visibility
// rules are tested without a window manager (FakeBubblePanelPlatform) and run on X11 through EWMH
// (X11BubblePanelPlatform).
//
// Main thread only. Every call is best effort and never fails: a desktop that lacks a feature (no window
// manager, no shape extension) simply does not honour it.
//
// The panel is "floating" when the window manager keeps it above other windows, on every workspace and
// off the taskbar and pager. Window managers drop these states whenever a window is hidden, so the
// bubble window calls prepare() before each show.

#include <QObject>
#include <QRect>
#include <QRegion>
#include <QString>

class QWidget;

namespace pelm {

class BubblePanelPlatform : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~BubblePanelPlatform() override = default;

    // Marks the (hidden) panel as floating, before it is shown.
    virtual void prepare(QWidget& panel) = 0;
    // Drops the panel's floating states and sets them again (a repair when it fell off the workspace).
    virtual void resetMembership(QWidget& panel) = 0;
    // The panel is shown on the workspace the user looks at.
    virtual bool isOnActiveWorkspace(const QWidget& panel) = 0;
    // Only `area` (panel coordinates) of the panel takes the pointer; clicks elsewhere reach the window
    // below.
    virtual void setInputArea(QWidget& panel, const QRect& area) = 0;
    // Only `outline` (panel coordinates) of the panel is drawn while nothing blends translucent windows
    // with what lies below (no compositing manager): there the clear parts would come out black. Where a
    // compositing manager blends them, the whole panel is drawn and its clear parts show what lies below.
    // Set again after compositingChanged.
    virtual void setOutline(QWidget& panel, const QRegion& outline) = 0;
    // The name of the application in front, for the trace; "?" when there is none or it has no name.
    virtual QString frontApplicationName() = 0;

signals:
    // The user switched to another workspace.
    void activeWorkspaceChanged();
    // Another window (of any application) became active.
    void frontApplicationChanged();
    // A compositing manager started or stopped.
    void compositingChanged();
};

}  // namespace pelm
