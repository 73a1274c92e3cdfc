#pragma once
// AccessibilityPermission: whether Pelm may watch the keyboard and synthesize keys in this session, and
// the request for the desktop's accessibility support.
//
// On Linux there is nothing to grant: keys can be watched and synthesized on an X11 display with XInput2
// 2.2 and XTEST, never in a Wayland session. The prompt instead switches on the desktop's accessibility
// support (AT-SPI), which Pelm uses to read and write other applications' text fields; only applications
// started after that honour it, which the screen that offers the prompt says to the user. Main thread.

#include <QCoroTask>

#include "platform/InputAccess.h"

namespace pelm {

class AccessibilityPermission {
public:
    // `access` must outlive this object.
    explicit AccessibilityPermission(InputAccess& access) : access_(access) {}

    // Keys can be watched and synthesized here.
    [[nodiscard]] QCoro::Task<bool> isTrusted() { return access_.canWatchAndSynthesizeKeys(); }

    // Switches the desktop's accessibility support on, then answers isTrusted().
    [[nodiscard]] QCoro::Task<bool> prompt();

private:
    InputAccess& access_;
};

}  // namespace pelm
