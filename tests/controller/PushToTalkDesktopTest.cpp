// The controller on the session's desktop (DesktopController.h) with scripted engines and gateway: the
// push-to-talk key pressed through XTEST starts and ends a dictation, and the shutdown bounds an engine
// and a gateway that never stop.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "DesktopController.h"
#include "support/DesktopKeyboard.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::kRightAlt;
using testing::runTask;
using testing::runUntil;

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

// The desktop controller with engines that hang, the scripted gateway, a recording injector and fake
// windows.
struct HungDesktopController {
    testing::EngineLog engineLog;
    HungEngineFactory engines{engineLog};
    testing::ScriptedGateway gateway;
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    FocusCapturer focus{windows, accessibility};
    SynthesizedTyping ownTyping;
    testing::DesktopController desktop{testing::DesktopControllerParts{
        .engines = engines,
        .gateway = &gateway,
        .injector = TextInjector(TextInjector::Strategies{std::make_shared<testing::RecordingStrategy>(
            std::make_shared<testing::RecordingStrategy::Shared>())}),
        .focus = focus,
        .ownTyping = ownTyping,
    }};
    SessionController& controller = desktop.controller;
};

TEST(PushToTalkOnTheDesktop, AKeyPressStartsADictationItsReleaseEndsItAndShutdownBoundsAHungEngine) {
    HungDesktopController d;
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
