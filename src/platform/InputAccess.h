#pragma once
// InputAccess: whether this process may watch the keyboard and synthesize keys, and switching on the
// desktop's accessibility support, which the reading and writing of other applications' text fields
// needs.
//
// On Linux, watching and synthesizing need an X11 display with XInput2 2.2 or later and XTEST, outside a
// Wayland session; there is nothing to grant. Accessibility (AT-SPI) is a separate capability that the
// desktop switches on for applications: only those started after it was switched on honour it. Called on
// the main thread; neither operation blocks it.

#include <QCoroTask>

namespace pelm {

class InputAccess {
public:
    virtual ~InputAccess() = default;

    // The keyboard can be watched and keys synthesized.
    [[nodiscard]] virtual QCoro::Task<bool> canWatchAndSynthesizeKeys() = 0;

    // Asks the desktop to switch its accessibility support on; true when it accepted. Applications that
    // are already running keep their state until they are restarted.
    [[nodiscard]] virtual QCoro::Task<bool> switchOnAccessibility() = 0;
};

}  // namespace pelm
