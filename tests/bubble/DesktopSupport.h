#pragma once
// Helpers of the bubble's desktop cases: X properties read back with xprop, the pointer driven with
// xdotool, and a light window manager started for the cases that need one.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pelm::testing {

// Runs a desktop tool and returns its standard output ("" when it failed to run).
QString runTool(const QString& program, const QStringList& arguments);

// The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 when none.
unsigned long activeWindow();

// Moves the pointer to (x, y) on the root window and clicks the left button there.
void clickAt(int x, int y);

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
