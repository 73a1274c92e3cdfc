#pragma once
// The Linux backends of injection on the test session's desktop, as the application wires them.

#include "core/Clock.h"
#include "inject/InjectionDesktop.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/UserActions.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XTestSyntheticKeys.h"

namespace pelm::testing {

struct LinuxInjectionBackends {
    SynthesizedTyping typing;
    LastPress lastPress;      // no keyboard tap records into it here
    UserActions userActions;  // nor here: a test records the user's actions it plays
    X11Clipboard clipboard{SteadyClock::instance(), &userActions};
    X11DesktopWindows windows;
    AtspiAccessibleText accessibility;
    XTestSyntheticKeys keys{SteadyClock::instance(), typing};
    InjectionDesktop desktop{SteadyClock::instance(), windows, accessibility, keys, clipboard, userActions};
};

}  // namespace pelm::testing
