#pragma once
// A window of the test process brought to the front of the session's X server: desktop tests that type
// into their own widgets need it to hold the keyboard focus.

#include <chrono>
#include <cstdint>

#include <QCoreApplication>
#include <QWidget>

#include "platform/DesktopWindows.h"
#include "support/EventLoop.h"

namespace pelm::testing {

// Asks for this process's activation until `window` is the active window, for at most `limit`.
inline void activateOwnWindow(QWidget& window, DesktopWindows& windows,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto ownPid = static_cast<std::int32_t>(QCoreApplication::applicationPid());
    runUntil(
        [&] {
            if (windows.frontApplication().pid != ownPid) {
                windows.requestActivation(ownPid);
                return false;
            }
            return window.isActiveWindow();
        },
        limit);
}

}  // namespace pelm::testing
