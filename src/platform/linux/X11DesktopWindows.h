#pragma once
// The front application and activation on X11 through EWMH: the window manager's _NET_ACTIVE_WINDOW and
// activation message, or the input focus when no window manager runs. Names come from the class half of
// WM_CLASS; the title is never read. Main thread, on Qt's X connection.

#include "platform/DesktopWindows.h"

namespace pelm {

class X11DesktopWindows final : public DesktopWindows {
public:
    FrontApplication frontApplication() override;
    std::optional<QString> frontApplicationName() override;
    bool hasWindow(std::int32_t pid) override;
    bool isActive(std::int32_t pid) override;
    bool requestActivation(std::int32_t pid) override;
};

}  // namespace pelm
