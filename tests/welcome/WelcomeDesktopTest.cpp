// The shortcut trial on a real X server: the practice editor takes the keyboard focus after the step is
// entered, and a dictation's text delivered to Pelm's own window by the application's injector arrives
// in it once and confirms the trial. The dictation's states come from the fake controller (the hotkey and
// the engine are not part of this test).
#include <optional>
#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/design/UserDefaults.h"
#include "app/program/FocusedWidgetText.h"
#include "app/welcome/CompletionOverlay.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/ShortcutStep.h"
#include "app/welcome/WelcomeView.h"
#include "core/Clock.h"
#include "inject/TextInjector.h"
#include "platform/SynthesizedTyping.h"
#include "platform/fake/FakeAccessibleText.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XTestSyntheticKeys.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/OwnWindow.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

class ShortcutTrialOnTheDesktop : public ::testing::Test {
protected:
    ShortcutTrialOnTheDesktop() {
        defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
        fake.setIsSignedIn(true);
        fake.setMicPermissionGranted(true);
        fake.setAccessibilityGranted(true);
        view.emplace(fake, defaults, [this] { ++opened; });
        view->resize(980, 700);
        view->show();
    }

    // Enters the trial, whose practice editor takes the focus a moment later.
    QPlainTextEdit* enterTheTrial() {
        testing::activateOwnWindow(*view, windows);
        view->pressPrimary();
        EXPECT_EQ(view->step(), OnboardingStep::shortcut);
        auto* trial = qobject_cast<ShortcutStep*>(view->currentStepWidget());
        if (trial == nullptr) {
            throw std::logic_error("the trial step is not shown");
        }
        QPlainTextEdit* editor = trial->practiceEditor();
        runUntil([&] { return editor->hasFocus(); }, 10s);
        return editor;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    FakeUiController fake;
    std::optional<WelcomeView> view;  // made once the stored step and the fake's state are set
    int opened = 0;                   // how often the completion panel opened Pelm
    X11DesktopWindows windows;
};

TEST_F(ShortcutTrialOnTheDesktop, TypedDictationArrivesInThePracticeEditorAndConfirmsTheTrial) {
    QPlainTextEdit* editor = enterTheTrial();

    // A dictation runs; its text goes to the window that has the focus: ours.
    fake.setUiState(SessionUIState::recording(SessionSource::ptt));
    fake.setInterimText(QStringLiteral("describe"));
    fake.setUiState(SessionUIState::finalizing());
    const QString text = QStringLiteral("Describe what I’m working on.");
    SynthesizedTyping typing;
    XTestSyntheticKeys keys(SteadyClock::instance(), typing);
    FakeAccessibleText accessibility;
    X11Clipboard clipboard;
    const UserActions userActions;
    const InjectionDesktop desktop{
        SteadyClock::instance(), windows, accessibility, keys, clipboard, userActions};
    const auto ownPid = static_cast<std::int32_t>(QCoreApplication::applicationPid());
    const FocusSnapshot ownWindow(std::nullopt, ownPid, std::nullopt, std::nullopt, false,
                                  QDateTime::currentDateTimeUtc());
    FocusedWidgetText ownFields;
    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, ownFields).inject(text, ownWindow), 60s);
    EXPECT_EQ(outcome, (TextInjector::Outcome{QStringLiteral("own-field"), {}}));
    fake.setFinalText(text);
    fake.setUiState(SessionUIState::idle());

    EXPECT_EQ(editor->toPlainText(), text);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("shortcutWorks"))->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("status"))->text(), "Ready when you are");

    QDir().mkpath(QStringLiteral(PELM_SCREENSHOT_DIR));
    EXPECT_TRUE(view->grab().save(QStringLiteral(PELM_SCREENSHOT_DIR "/onboarding-desktop-trial.png")));
}

TEST_F(ShortcutTrialOnTheDesktop, TabLeavesThePracticeEditorAndShiftTabComesBack) {
    QPlainTextEdit* editor = enterTheTrial();
    constexpr std::uint16_t kA = 0x00, kTab = 0x30, kShift = 0x38;
    testing::DesktopKeyboard keyboard;
    keyboard.tap(kA);
    runUntil([&] { return editor->toPlainText() == QStringLiteral("a"); }, 5s);
    keyboard.tap(kTab);
    runUntil([&] { return !editor->hasFocus(); }, 5s);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a"));
    keyboard.chord({kShift}, kTab);
    runUntil([&] { return editor->hasFocus(); }, 5s);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a"));
}

// The completion panel over the trial: Tab and Shift+Tab move between the panel and its button, never to
// the page beneath, and the button takes Space.
TEST_F(ShortcutTrialOnTheDesktop, TabMovesBetweenTheCompletionPanelAndItsButtonOnly) {
    enterTheTrial();
    view->advance();
    ASSERT_TRUE(view->showingCompletion());
    CompletionOverlay* panel = view->completionOverlay();
    PrimaryOnboardingButton* button = panel->button();
    EXPECT_EQ(button->text(), QStringLiteral("Start dictating"));
    runUntil([&] { return panel->entrance() == 1 && panel->hasFocus(); }, 5s);

    constexpr std::uint16_t kTab = 0x30, kShift = 0x38, kSpace = 0x31;
    testing::DesktopKeyboard keyboard;
    const struct {
        bool back;
        QWidget* lands;
        const char* name;
    } moves[] = {{false, button, "Tab to the button"},
                 {false, panel, "Tab round to the panel"},
                 {true, button, "Shift+Tab back to the button"},
                 {true, panel, "Shift+Tab back to the panel"},
                 {false, button, "Tab to the button again"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        if (move.back) {
            keyboard.chord({kShift}, kTab);
        } else {
            keyboard.tap(kTab);
        }
        EXPECT_NO_THROW(runUntil([&] { return QApplication::focusWidget() == move.lands; }, 5s))
            << (QApplication::focusWidget() != nullptr
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("nothing"));
    }
    keyboard.tap(kSpace);
    EXPECT_NO_THROW(runUntil([&] { return opened == 1; }, 5s));
}

}  // namespace
}  // namespace pelm
