#pragma once
// A light window manager for the desktop cases that need one (the session runs none), and what it says
// is the active window.

#include <QProcess>

namespace pelm::testing {

// The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 when none.
unsigned long activeWindow();

// Openbox for the life of the object: started, then waited for until it manages windows; stopped and
// waited for at the end.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

}  // namespace pelm::testing
