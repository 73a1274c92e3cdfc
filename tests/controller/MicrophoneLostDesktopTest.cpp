// A dictation whose microphone goes away on the session's sound server (DesktopController.h): the
// PulseAudio capture ends, and the controller ends the dictation through its stop and says why.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DesktopController.h"
#include "audio/CaptureMessages.h"
#include "support/SoundServer.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

// Cloud engines that deliver what they heard once their input is closed.
class HearingEngineFactory final : public SessionEngineFactory {
public:
    explicit HearingEngineFactory(testing::EngineLog& log) : log_(log) {}
    // Ignores the request, so a cloud engine results whatever the settings say. The final text is
    // released only when the input is closed, which ties any injected text to an orderly stop.
    std::unique_ptr<SessionEngine> make(const EngineRequest&) override {
        auto engine = std::make_unique<testing::ScriptedEngine>(SessionEngine::Kind::cloud, log_);
        engine->eventsAtClose = {transcript::Final{QStringLiteral("what was heard")}};
        return engine;
    }

private:
    // Not owned: the log has to outlive the factory.
    testing::EngineLog& log_;
};

TEST(MicrophoneLostOnTheDesktop, TheSourceGoingAwayEndsAHandsFreeDictationWithTheCapturesText) {
    const char* source = std::getenv("PELM_TEST_MIC_SOURCE");
    // Checked ahead of the first use, because getenv returns null for an unset variable.
    ASSERT_NE(source, nullptr) << "PELM_TEST_MIC_SOURCE is not set (run inside scripts/desktop-session)";
    testing::MicrophoneRemoved removal(source);

    testing::EngineLog engineLog;
    // The parts are declared before the controller built from them and so are destroyed after it.
    HearingEngineFactory engines{engineLog};
    testing::ScriptedGateway gateway;
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    FocusCapturer focus{windows, accessibility};
    SynthesizedTyping ownTyping;
    // The strategy moves into the injector; this shared record is how the test still reads the
    // injected texts.
    auto injected = std::make_shared<testing::RecordingStrategy::Shared>();
    testing::DesktopController desktop{testing::DesktopControllerParts{
        .engines = engines,
        .gateway = &gateway,
        .injector =
            TextInjector(TextInjector::Strategies{std::make_shared<testing::RecordingStrategy>(injected)}),
        .focus = focus,
        .ownTyping = ownTyping,
    }};
    SessionController& controller = desktop.controller;
    runTask(controller.bootstrap(), 30s);
    ASSERT_TRUE(controller.uiState().isIdle()) << describe(controller.uiState()).toStdString();

    runTask(controller.startHandsFreeFromMenuBar(), 30s);
    ASSERT_EQ(controller.uiState(), SessionUIState::recording(SessionSource::handsFree))
        << describe(controller.uiState()).toStdString();
    // The source may be removed only once audio has reached the engine. Earlier, the test could
    // meet a failing start instead of a microphone lost during a dictation.
    runUntil([&] { return !engineLog.accepted.empty(); }, 30s);
    ASSERT_FALSE(engineLog.accepted.empty()) << "the session's microphone delivered nothing";

    removal.remove();
    runUntil([&] { return controller.uiState().kind() == SessionUIState::Kind::error; }, 30s);
    ASSERT_EQ(controller.uiState().kind(), SessionUIState::Kind::error)
        << describe(controller.uiState()).toStdString();
    // The capture's short sentence, not the sound server's technical reason.
    EXPECT_EQ(controller.uiState().message().toStdString(), captureMessages::kMicrophoneLost);
    // Exactly one close: the lost capture must neither skip the engine's normal end nor trigger it
    // twice.
    EXPECT_EQ(engineLog.closeInputCalls, 1);
    // Injection and history may follow the error state, so both are awaited before they are
    // checked.
    runUntil([&] { return injected->texts.size() == 1 && controller.history().size() == 1; }, 30s);
    EXPECT_EQ(injected->texts, QStringList{"what was heard"});
    ASSERT_EQ(desktop.analytics.ended.size(), 1U);
    // The session counts as failed in the analytics even though its text was delivered.
    EXPECT_TRUE(desktop.analytics.ended[0].hadError);

    // Nothing dismisses the error here: the controller has to return to idle by itself within the
    // limit.
    runUntil([&] { return controller.uiState().isIdle(); }, 10s);
    EXPECT_TRUE(controller.uiState().isIdle()) << describe(controller.uiState()).toStdString();
    runTask(controller.shutdown(), 30s);
}

}  // namespace
}  // namespace pelm
