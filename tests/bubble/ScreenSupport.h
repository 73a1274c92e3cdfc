#pragma once
// The screen as the bubble's desktop cases see it: the root window as the X server shows it, whether a
// window is cut to a bounding region, a compositing manager for the cases that need one, and a plain
// light window as the user's desktop below the bubble.

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QWidget>

namespace pelm::testing {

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
