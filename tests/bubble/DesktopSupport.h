#pragma once
// Helpers of the bubble's desktop cases: X properties read back with xprop, the pointer driven with
// xdotool, the screen as the X server shows it, a compositing manager for the cases that need one, a
// plain light window as the user's desktop below the bubble, and (from the shared support) a light
// window manager started for the cases that need one.

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "support/WindowManager.h"

namespace pelm::testing {

// Runs a desktop tool and returns its standard output ("" when it failed to run).
QString runTool(const QString& program, const QStringList& arguments);

// Moves the pointer to (x, y) on the root window and clicks the left button there.
void clickAt(int x, int y);

// The whole screen as the X server shows it (the root window, with everything drawn on it).
QImage grabScreen();

// Whether the X server cuts `window` to a bounding region of its own (SHAPE), rather than drawing its
// whole rectangle.
bool hasBoundingShape(unsigned long window);

// A compositing manager (xcompmgr) for the life of the object: started, then waited for until it owns
// the screen's compositing-manager selection; stopped and waited for at the end.
class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

// Whether a compositing manager owns the selection of screen 0.
bool compositingManagerRuns();

// A window of one flat colour over the whole screen, shown at once: the desktop the bubble floats over.
class Backdrop : public QWidget {
public:
    static inline const QColor kColour{0xE9, 0xEC, 0xF0};
    Backdrop();
};

}  // namespace pelm::testing
