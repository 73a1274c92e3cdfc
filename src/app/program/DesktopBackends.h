#pragma once
// The Linux side of the platform layer as Pelm runs on an X11 session: one instance of each backend,
// shared by everything that needs it. The record of our typing is shared by the synthetic keys and every
// keyboard tap, so that a tap never mistakes Pelm's own typing for the user's, nor the user's synthesized
// keys for Pelm's; the last press is recorded by every keyboard tap and read by the wand's selection
// capture; the user's actions are recorded by every keyboard tap and read by the clipboard, which tells by
// them a paste's target reading for our paste from the user's own paste, and by the synthetic keys, the
// focus capture and the injection, which tell by them whether the user typed lately or acted since a
// dictation began.

#include <memory>

#include "core/Clock.h"
#include "inject/InjectionDesktop.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/UserActions.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/LinuxInputAccess.h"
#include "platform/linux/PulseAudioMicrophone.h"
#include "platform/linux/PulseAudioPlayer.h"
#include "platform/linux/SecretServiceStore.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/X11ShortcutProbe.h"
#include "platform/linux/XTestSyntheticKeys.h"

namespace pelm {

struct DesktopBackends {
    explicit DesktopBackends(Clock& clock) : clock(clock) {}

    std::unique_ptr<KeyboardTap> makeKeyboardTap() {
        return std::make_unique<X11KeyboardTap>(clock, typing, lastPress, grabs, std::string(), &userActions);
    }

    Clock& clock;
    SynthesizedTyping typing;
    LastPress lastPress;
    UserActions userActions;
    X11Clipboard clipboard{clock, &userActions};
    X11DesktopWindows windows;
    AtspiAccessibleText accessibility;
    XTestSyntheticKeys keys{clock, typing, &userActions};
    InjectionDesktop injection{clock, windows, accessibility, keys, clipboard, userActions};
    PulseAudioMicrophone microphone;
    PulseAudioPlayer player;
    LinuxInputAccess inputAccess;
    std::shared_ptr<X11GrabRegistry> grabs = std::make_shared<X11GrabRegistry>();
    X11ShortcutProbe shortcutProbe{grabs};
    std::shared_ptr<SecretServiceStore> secrets = std::make_shared<SecretServiceStore>();
};

}  // namespace pelm
