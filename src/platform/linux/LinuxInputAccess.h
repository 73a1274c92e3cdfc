#pragma once
// InputAccess on Linux: the keyboard can be watched and keys synthesized on an X11 display with XInput2
// 2.2 and XTEST, outside a Wayland session (checked on a connection of its own, on a worker thread);
// accessibility is switched on through the AT-SPI bus's org.a11y.Status.IsEnabled on the session bus.

#include <string>

#include "core/WorkerThread.h"
#include "platform/InputAccess.h"

namespace pelm {

class LinuxInputAccess final : public InputAccess {
public:
    // `displayName` empty means $DISPLAY.
    explicit LinuxInputAccess(std::string displayName = {});

    [[nodiscard]] QCoro::Task<bool> canWatchAndSynthesizeKeys() override;
    [[nodiscard]] QCoro::Task<bool> switchOnAccessibility() override;

private:
    std::string displayName_;
    WorkerThread worker_{"pelm-inputcheck"};
};

}  // namespace pelm
