#pragma once
// The desktop services that injection and selection capture use; the application passes its backends,
// tests their fakes. Each must outlive the strategies and capturers made with it.

#include "core/Clock.h"
#include "platform/AccessibleText.h"
#include "platform/Clipboard.h"
#include "platform/DesktopWindows.h"
#include "platform/SyntheticKeys.h"
#include "platform/UserActions.h"

namespace pelm {

struct InjectionDesktop {
    Clock& clock;
    DesktopWindows& windows;
    AccessibleText& accessibility;
    SyntheticKeys& keys;
    Clipboard& clipboard;
    // The user's presses, counted by the keyboard tap: whether they acted since a dictation began.
    const UserActions& userActions;
};

}  // namespace pelm
