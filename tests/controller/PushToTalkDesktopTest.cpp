// The controller as the application puts it together on the session's desktop (scripts/desktop-session):
// real stores in a temporary data folder, the X11 keyboard tap, input access and shortcut probe, and the
// PulseAudio microphone. The engine, the gateway and the sign-in are the harness's scripted ones.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/LinuxInputAccess.h"
#include "platform/linux/PulseAudioMicrophone.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/X11ShortcutProbe.h"
#include "support/DesktopKeyboard.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

constexpr std::uint16_t kRightAlt = 61;  // the push-to-talk key's default binding

// On-device engines whose run never returns: their stop waits far longer than the shutdown may.
class HungEngineFactory final : public SessionEngineFactory {
public:
    explicit HungEngineFactory(testing::EngineLog& log) : log_(log) {}
    int made = 0;
    std::unique_ptr<SessionEngine> make(const EngineRequest&) override {
        ++made;
        auto engine = std::make_unique<testing::ScriptedEngine>(SessionEngine::Kind::offline, log_);
        engine->runEndsOnClose = false;
        return engine;
    }

private:
    testing::EngineLog& log_;
};

struct DesktopController : testing::ControllerStorage {
    DesktopController() : ControllerStorage(SteadyClock::instance()) {
        AuthToken token;
        token.idToken = QStringLiteral("id");
        token.userEmail = QStringLiteral("me@x");
        auth.cached = token;
    }

    Clock& clock = SteadyClock::instance();
    testing::EngineLog engineLog;
    HungEngineFactory engines{engineLog};
    testing::ScriptedAuth auth;
    testing::ScriptedGateway gateway;
    testing::CountingAnalytics analytics;
    testing::ScriptedSelection selection;
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    FocusCapturer focus{windows, accessibility};
    ApplicationActivity activity;
    Signposts signposts{clock};
    // The desktop's own.
    PulseAudioMicrophone microphone;
    MicrophoneInputDevices devices{microphone};
    PlatformMicrophoneAccess microphoneAccess{microphone};
    LinuxInputAccess inputAccess;
    SynthesizedTyping ownTyping;
    std::shared_ptr<X11GrabRegistry> grabs = std::make_shared<X11GrabRegistry>();
    X11ShortcutProbe shortcutProbe{grabs};
    testing::ControllerFixture::FinishPendingWork finishPendingWork;
    SessionController controller{SessionControllerDependencies{
        .clock = clock,
        .historyStore = history,
        .engineSettingsStore = engineSettingsStore,
        .bindingStore = bindingStore,
        .dictionaryStore = dictionaryStore,
        .engines = engines,
        .makeCapture =
            [this] {
                return std::make_unique<AudioCapture>(microphone,
                                                      std::make_shared<testing::NullTraceWriter>());
            },
        .focusCapturer = focus,
        .selection = selection,
        .keys = keys,
        .validator = validator,
        .models = models,
        .inputDevices = devices,
        .microphoneAccess = microphoneAccess,
        .microphone = microphone,
        .injector = TextInjector(TextInjector::Strategies{std::make_shared<testing::RecordingStrategy>(
            std::make_shared<testing::RecordingStrategy::Shared>())}),
        .auth = auth,
        .gateway = &gateway,
        .inputAccess = inputAccess,
        .makeKeyboardTap = [this] { return std::make_unique<X11KeyboardTap>(clock, ownTyping, grabs); },
        .shortcutProbe = shortcutProbe,
        .activity = activity,
        .analytics = analytics,
        .signposts = signposts,
        .traceFolder = dir(),
    }};
};

TEST(PushToTalkOnTheDesktop, AKeyPressStartsADictationItsReleaseEndsItAndShutdownBoundsAHungEngine) {
    DesktopController d;
    testing::DesktopKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
    d.gateway.stopHangs = true;

    runTask(d.controller.bootstrap(), 30s);
    // The tap goes live once the permission check has seen the display's XInput2 and XTEST.
    runUntil([&] { return d.controller.hasEventTap(); }, 30s);
    ASSERT_TRUE(d.controller.hasEventTap());
    ASSERT_TRUE(d.controller.gatewayStarted());
    ASSERT_TRUE(d.controller.uiState().isIdle()) << describe(d.controller.uiState()).toStdString();

    keyboard.press(kRightAlt);
    keyboard.sync();
    runUntil([&] { return d.controller.uiState().source() == SessionSource::ptt; }, 30s);
    ASSERT_EQ(d.controller.uiState().source(), SessionSource::ptt)
        << describe(d.controller.uiState()).toStdString();
    // The start reaches the engine: the session's microphone delivers its sound to it.
    runUntil([&] { return d.controller.uiState() == SessionUIState::recording(SessionSource::ptt); }, 30s);
    runUntil([&] { return !d.engineLog.accepted.empty(); }, 30s);
    EXPECT_EQ(d.engines.made, 1);
    EXPECT_FALSE(d.engineLog.accepted.empty());

    keyboard.release(kRightAlt);
    keyboard.sync();
    runUntil([&] { return d.engineLog.closeInputCalls == 1; }, 30s);
    EXPECT_EQ(d.engineLog.closeInputCalls, 1);
    EXPECT_FALSE(d.controller.uiState().source().has_value())
        << describe(d.controller.uiState()).toStdString();

    // The engine's run and the gateway's stop never end; the shutdown gives up on both at its own limit,
    // far below the stop's wait for an on-device run, which the test's limit stays under.
    static_assert(SessionController::kShutdownLimit * 4 < SessionEngine::kOnDeviceRunWait);
    runTask(d.controller.shutdown(), SessionController::kShutdownLimit * 4);
    EXPECT_EQ(d.engineLog.cancelCalls, 1);
    EXPECT_EQ(d.gateway.stops, 1);
    EXPECT_FALSE(d.controller.hasEventTap());
}

}  // namespace
}  // namespace pelm
