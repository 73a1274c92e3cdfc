// The shortcut recorders of Settings and of the onboarding with the real controller on the session's
// desktop: the keyboard tap grabs the push-to-talk key, the keys are pressed through XTEST, and a
// dictation would deliver its text to Pelm's own window through the application's injector. Recording
// the key that is bound already captures that key and starts no dictation, also when it is pressed the
// moment the recorder says it records; once the recording is over the key starts dictations again.

#include <chrono>
#include <functional>
#include <memory>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "DesktopController.h"
#include "app/design/UserDefaults.h"
#include "app/program/FocusedWidgetText.h"
#include "app/recorder/KeyRecorder.h"
#include "app/settings/ShortcutsSection.h"
#include "app/welcome/ShortcutStep.h"
#include "app/welcome/WelcomeView.h"
#include "inject/LinuxInjectionBackends.h"
#include "support/DesktopKeyboard.h"
#include "support/OwnWindow.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::kRightAlt;
using testing::runTask;
using testing::runUntil;

constexpr std::uint16_t kRightCtrl = 62;

// Cloud engines whose dictation ends with a text.
class SpeakingEngineFactory final : public SessionEngineFactory {
public:
    explicit SpeakingEngineFactory(testing::EngineLog& log) : log_(log) {}
    int made = 0;
    std::unique_ptr<SessionEngine> make(const EngineRequest&) override {
        ++made;
        auto engine = std::make_unique<testing::ScriptedEngine>(SessionEngine::Kind::cloud, log_);
        engine->eventsAtClose.push_back(transcript::Final{QStringLiteral("Hello There")});
        return engine;
    }

private:
    testing::EngineLog& log_;
};

// A window of this process showing one of the screens that record the push-to-talk key.
struct RecorderScreen {
    std::unique_ptr<QWidget> window;
    KeyRecorder* recorder = nullptr;
    // What takes the focus by itself a moment after the screen shows (a recorder clicked before would
    // lose the focus to it, and with it the recording).
    QWidget* focusedBySelf = nullptr;
};

// The onboarding trial's practice field, shown once the set-up is complete, takes the focus a moment
// after the step shows.
bool practiceFieldSettled(const QWidget* field) {
    return field == nullptr || !field->isVisible() || field->hasFocus();
}

RecorderScreen settingsShortcuts(UiController& controller) {
    RecorderScreen screen{std::make_unique<QWidget>()};
    auto* layout = new QVBoxLayout(screen.window.get());
    auto* section = new ShortcutsSection(controller, SettingsHooks{}, screen.window.get());
    layout->addWidget(section);
    screen.window->resize(720, 520);
    screen.window->show();
    screen.recorder = section->findChild<QWidget*>(QStringLiteral("pttRow"))->findChild<KeyRecorder*>();
    return screen;
}

RecorderScreen onboardingTrial(UiController& controller, UserDefaults& defaults) {
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    auto view = std::make_unique<WelcomeView>(controller, defaults, [] {});
    view->resize(980, 700);
    view->show();
    view->pressPrimary();
    auto* trial = qobject_cast<ShortcutStep*>(view->currentStepWidget());
    if (trial == nullptr) {
        return {};
    }
    view->findChild<QPushButton*>(QStringLiteral("changeShortcut"))->click();
    RecorderScreen screen{std::move(view)};
    screen.recorder = trial->findChild<KeyRecorder*>();
    screen.focusedBySelf = trial->findChild<QWidget*>(QStringLiteral("practiceEditor"));
    return screen;
}

struct RecorderCase {
    const char* screen;
    std::function<RecorderScreen(UiController&, UserDefaults&)> open;
};

class RecorderOnTheDesktop : public ::testing::Test {
protected:
    testing::DesktopKeyboard keyboard;
    testing::EngineLog engineLog;
    SpeakingEngineFactory engines{engineLog};
    testing::ScriptedGateway gateway;
    testing::LinuxInjectionBackends injection;
    FocusedWidgetText ownWindow;
    FocusCapturer focus{injection.windows, injection.accessibility};
    // Before the controller: the onboarding's tasks may still write the defaults while it winds down.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    testing::DesktopController d{testing::DesktopControllerParts{
        .engines = engines,
        .gateway = &gateway,
        .injector = TextInjector(injection.desktop, ownWindow),
        .focus = focus,
        .ownTyping = injection.typing,
    }};
    SessionController& controller = d.controller;

    void TearDown() override { runTask(controller.shutdown(), SessionController::kShutdownLimit * 4); }

    // No other client grabs `key` (the test's own grab, tried and undone, says so).
    bool isFree(std::uint16_t key) {
        if (!keyboard.grab(key, testing::x11AnyModifier)) {
            return false;
        }
        keyboard.ungrab(key, testing::x11AnyModifier);
        keyboard.sync();
        return true;
    }

    // Holds `key` well past the push-to-talk key's minimum hold, then lets it go.
    void hold(std::uint16_t key) {
        keyboard.press(key);
        keyboard.sync();
        testing::runFor(std::chrono::milliseconds(controller.bindings().pttMinHoldMs) + 700ms);
        keyboard.release(key);
        keyboard.sync();
    }
};

class ShortcutRecorderOnTheDesktop : public RecorderOnTheDesktop,
                                     public ::testing::WithParamInterface<RecorderCase> {};

TEST_P(ShortcutRecorderOnTheDesktop, TheBoundKeyIsCapturedAndStartsNoDictationWhileRecording) {
    ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
    runTask(controller.bootstrap(), 30s);
    runUntil([&] { return controller.hasEventTap(); }, 30s);
    ASSERT_TRUE(controller.hasEventTap());
    ASSERT_EQ(controller.bindings().pttKeycode, kRightAlt);

    RecorderScreen screen = GetParam().open(controller, defaults);
    ASSERT_NE(screen.recorder, nullptr);
    testing::activateOwnWindow(*screen.window, injection.windows);
    runUntil([&] { return screen.recorder->isVisible(); }, 10s);
    runUntil([&] { return practiceFieldSettled(screen.focusedBySelf); }, 10s);
    QTest::mouseClick(screen.recorder, Qt::LeftButton);
    EXPECT_TRUE(controller.hotkeysHeld());
    // It says that it records once the tap has let go of its grab on the X server.
    runUntil([&] { return screen.recorder->isRecording(); }, 10s);
    ASSERT_TRUE(screen.recorder->isRecording());
    EXPECT_TRUE(isFree(kRightAlt)) << "the keyboard tap still grabs the push-to-talk key";

    // The bound key reaches the recorder; without the hold the tap swallowed it and a dictation ran.
    hold(kRightAlt);
    runUntil([&] { return !screen.recorder->isRecording(); }, 10s);
    EXPECT_FALSE(screen.recorder->isRecording());
    EXPECT_EQ(screen.recorder->labelText(), "Right Alt");
    testing::runFor(300ms);
    EXPECT_EQ(controller.bindings().pttKeycode, kRightAlt);
    EXPECT_EQ(engines.made, 0);
    EXPECT_TRUE(controller.uiState().isIdle()) << describe(controller.uiState()).toStdString();
    EXPECT_FALSE(controller.hotkeysHeld());

    // Another key recorded becomes the push-to-talk key, and starts dictations from then on.
    QTest::mouseClick(screen.recorder, Qt::LeftButton);
    runUntil([&] { return screen.recorder->isRecording(); }, 10s);
    hold(kRightCtrl);
    runUntil([&] { return controller.bindings().pttKeycode == kRightCtrl; }, 10s);
    EXPECT_EQ(controller.bindings().pttKeycode, kRightCtrl);
    EXPECT_EQ(engines.made, 0);
    // The controller shows the new binding at once and hands it to the keyboard tap once it is saved; the
    // store saves in call order, so a second save of the same bindings ends after the first was applied.
    runTask(controller.updateBindings(controller.bindings()), 30s);

    keyboard.press(kRightCtrl);
    keyboard.sync();
    runUntil([&] { return controller.uiState() == SessionUIState::recording(SessionSource::ptt); }, 30s);
    EXPECT_EQ(controller.uiState(), SessionUIState::recording(SessionSource::ptt))
        << describe(controller.uiState()).toStdString();
    keyboard.release(kRightCtrl);
    keyboard.sync();
    runUntil([&] { return controller.uiState().isIdle() && engineLog.closeInputCalls == 1; }, 30s);
    EXPECT_EQ(engines.made, 1);
    EXPECT_EQ(controller.bindings().pttKeycode, kRightCtrl);
}

INSTANTIATE_TEST_SUITE_P(Screens, ShortcutRecorderOnTheDesktop,
                         ::testing::Values(RecorderCase{"Settings",
                                                        [](UiController& controller, UserDefaults&) {
                                                            return settingsShortcuts(controller);
                                                        }},
                                           RecorderCase{"Onboarding", onboardingTrial}),
                         [](const auto& info) { return std::string(info.param.screen); });

using OnboardingShortcutPanelOnTheDesktop = RecorderOnTheDesktop;

// The onboarding's recorder panel opened afresh each time, the recorder clicked once it shows, and the
// bound key pressed the moment the recorder says it records, again and again: every press is recorded
// and none starts a dictation. (The clicks are handed to the widgets directly, so that the test knows the
// moment the recorder had its click; the press follows without leaving the tap's thread any time.)
TEST_F(OnboardingShortcutPanelOnTheDesktop, TheBoundKeyPressedAsSoonAsTheRecorderRecordsIsRecordedEachTime) {
    ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
    runTask(controller.bootstrap(), 30s);
    runUntil([&] { return controller.hasEventTap(); }, 30s);
    ASSERT_TRUE(controller.hasEventTap());

    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    WelcomeView view(controller, defaults, [] {});
    view.resize(980, 700);
    view.show();
    testing::activateOwnWindow(view, injection.windows);
    view.pressPrimary();
    auto* trial = qobject_cast<ShortcutStep*>(view.currentStepWidget());
    ASSERT_NE(trial, nullptr);
    auto* toggle = trial->findChild<QPushButton*>(QStringLiteral("changeShortcut"));
    auto* panel = trial->findChild<QWidget*>(QStringLiteral("recorderPanel"));
    auto* recorder = trial->findChild<KeyRecorder*>();
    ASSERT_TRUE(toggle != nullptr && panel != nullptr && recorder != nullptr);
    runUntil([&] { return !toggle->visibleRegion().isEmpty(); }, 10s);
    runUntil(
        [&] { return practiceFieldSettled(trial->findChild<QWidget*>(QStringLiteral("practiceEditor"))); },
        10s);

    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // "Change shortcut" opens the panel; the recorder is clicked once it stands in place.
        QTest::mouseClick(toggle, Qt::LeftButton);
        runUntil([&] { return !recorder->visibleRegion().isEmpty(); }, 10s);
        QTest::mouseClick(recorder, Qt::LeftButton);
        runUntil([&] { return recorder->isRecording(); }, 10s);
        hold(kRightAlt);
        try {
            runUntil([&] { return !recorder->isRecording(); }, 5s);
        } catch (const testing::WaitTimedOut&) {
            ADD_FAILURE() << "the press never reached the recorder";
            break;
        }
        EXPECT_EQ(recorder->labelText(), "Right Alt");
        EXPECT_EQ(engines.made, 0) << "a dictation started";
        if (engines.made != 0) {
            break;
        }
        // "Done" closes the panel.
        QTest::mouseClick(toggle, Qt::LeftButton);
        runUntil([&] { return !panel->isVisible(); }, 10s);
    }
    EXPECT_EQ(controller.bindings().pttKeycode, kRightAlt);
    EXPECT_TRUE(controller.uiState().isIdle()) << describe(controller.uiState()).toStdString();
    EXPECT_FALSE(controller.hotkeysHeld());
}

}  // namespace
}  // namespace pelm
