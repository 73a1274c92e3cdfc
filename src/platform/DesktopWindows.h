#pragma once
// DesktopWindows: which application is in front, and bringing an application to the front.
//
// On Linux the front application is the process of the active window (the window manager's
// _NET_ACTIVE_WINDOW, or the input focus when there is no window manager). Its identifier and name both
// come from the class half of the window's WM_CLASS; the window title is never read. Called on the main
// thread; every call is a short round trip to the display server and never fails: a missing display reads
// as no application (so does the desktop itself, its root window focused). Only frontApplication() reads
// more than the display server tells.

#include <cstdint>
#include <optional>

#include <QString>

namespace pelm {

struct FrontApplication {
    std::int32_t pid = 0;  // 0 when there is no front application or its process is unknown
    std::optional<QString> identifier;
    std::optional<QString> name;
    // The application runs a terminal: its process (or its display client's) holds a pseudo-terminal's
    // master side, whatever its window class. Its keys reach the program running in it.
    bool hostsTerminal = false;
    // Its desktop entry declares it a web browser: its Ctrl+V is the browser's own paste command wherever
    // the focus is in its page.
    bool webBrowser = false;
};

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // Also tells whether the application runs a terminal, which reads the open files of its processes: its
    // cost grows with their number (a browser holds thousands); and whether its desktop entry declares it a
    // web browser, which reads the installed desktop entries. Asked once per dictation, for the focus
    // snapshot at its start; nothing that runs more often asks it.
    virtual FrontApplication frontApplication() = 0;

    // The front application's name alone (as in frontApplication()), for traces: no file is read.
    virtual std::optional<QString> frontApplicationName() = 0;

    // Whether `pid` still has a window on the desktop.
    virtual bool hasWindow(std::int32_t pid) = 0;

    // Whether the active window belongs to `pid`.
    virtual bool isActive(std::int32_t pid) = 0;

    // Asks for a window of `pid` to become active; false when the request could not be made. The change
    // happens later, if at all.
    virtual bool requestActivation(std::int32_t pid) = 0;
};

}  // namespace pelm
