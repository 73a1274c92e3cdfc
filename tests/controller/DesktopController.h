#pragma once
// The controller as the application puts it together on the session's desktop (scripts/desktop-session):
// real stores in a temporary data folder, the X11 keyboard tap sharing its typing flag with the synthetic
// keys, the input access and shortcut probe, and the PulseAudio microphone. The engine factory, the
// gateway, the injector and the focus capturer are the test's: scripted ones or the application's own.

#include <cstdint>
#include <memory>

#include "SessionControllerHarness.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/LinuxInputAccess.h"
#include "platform/linux/PulseAudioMicrophone.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/X11ShortcutProbe.h"

namespace pelm::testing {

// The push-to-talk key's default binding, Right Alt, as the tests press it.
inline constexpr std::uint16_t kRightAlt = 61;

// A signed-in user, as the start of a dictation requires.
struct SignedInAuth {
    SignedInAuth() {
        AuthToken token;
        token.idToken = QStringLiteral("id");
        token.userEmail = QStringLiteral("me@x");
        auth.cached = token;
    }
    ScriptedAuth auth;
};

struct DesktopControllerParts {
    SessionEngineFactory& engines;
    GatewayConnection* gateway;
    TextInjector injector;
    FocusCapturer& focus;
    // The flag the injector's synthetic keys raise while they type; the tap ignores keys typed under it.
    SynthesizedTyping& ownTyping;
};

struct DesktopController : ControllerStorage, SignedInAuth {
    explicit DesktopController(DesktopControllerParts parts)
        : ControllerStorage(SteadyClock::instance())
        , ownTyping(parts.ownTyping)
        , controller(SessionControllerDependencies{
              .clock = clock,
              .historyStore = history,
              .engineSettingsStore = engineSettingsStore,
              .bindingStore = bindingStore,
              .dictionaryStore = dictionaryStore,
              .engines = parts.engines,
              .makeCapture =
                  [this] {
                      return std::make_unique<AudioCapture>(microphone, std::make_shared<NullTraceWriter>());
                  },
              .focusCapturer = parts.focus,
              .selection = selection,
              .keys = keys,
              .validator = validator,
              .models = models,
              .inputDevices = devices,
              .microphoneAccess = microphoneAccess,
              .microphone = microphone,
              .injector = std::move(parts.injector),
              .auth = auth,
              .gateway = parts.gateway,
              .inputAccess = inputAccess,
              .makeKeyboardTap =
                  [this] { return std::make_unique<X11KeyboardTap>(clock, ownTyping, lastPress, grabs); },
              .shortcutProbe = shortcutProbe,
              .activity = activity,
              .analytics = analytics,
              .signposts = signposts,
              .traceFolder = dir(),
          }) {}

    Clock& clock = SteadyClock::instance();
    CountingAnalytics analytics;
    ScriptedSelection selection;
    ApplicationActivity activity;
    Signposts signposts{clock};
    SynthesizedTyping& ownTyping;
    PulseAudioMicrophone microphone;
    MicrophoneInputDevices devices{microphone};
    PlatformMicrophoneAccess microphoneAccess{microphone};
    LinuxInputAccess inputAccess;
    LastPress lastPress;
    std::shared_ptr<X11GrabRegistry> grabs = std::make_shared<X11GrabRegistry>();
    X11ShortcutProbe shortcutProbe{grabs};
    ControllerFixture::FinishPendingWork finishPendingWork;
    SessionController controller;
};

}  // namespace pelm::testing
