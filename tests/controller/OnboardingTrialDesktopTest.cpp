// The onboarding's shortcut trial with the real controller on the session's desktop: the push-to-talk key
// held through XTEST while speech plays into the virtual microphone, the cloud engine streaming it to the
// gateway on loopback, and the gateway's final text put into the practice editor, once, by the
// application's own injector, after which the trial says that the shortcut works.

#include <chrono>
#include <cstdlib>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "DesktopController.h"
#include "RealEngines.h"
#include "app/design/UserDefaults.h"
#include "app/program/FocusedWidgetText.h"
#include "app/welcome/ShortcutStep.h"
#include "app/welcome/WelcomeView.h"
#include "inject/LinuxInjectionBackends.h"
#include "network/FakeGateway.h"
#include "support/DesktopKeyboard.h"
#include "support/OwnWindow.h"
#include "support/SoundServer.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::kRightAlt;
using testing::runTask;
using testing::runUntil;

// Speech played into the session's virtual microphone until it ends or the player goes away.
class SpokenIntoTheMicrophone {
public:
    // Synthesizes the words into a file, then starts playing it and returns without waiting for
    // the end, which `finished` reports. Throws if the player does not start within ten seconds.
    explicit SpokenIntoTheMicrophone(const QString& words) {
        const QString wav = folder_.filePath(QStringLiteral("speech.wav"));
        testing::runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, words});
        // The session may name the sink that feeds its virtual microphone; `pelm_speaker` is used
        // when the variable is not set.
        const char* sink = std::getenv("PELM_TEST_MIC_SINK");
        player_.start(
            QStringLiteral("paplay"),
            {QStringLiteral("--device=") + QString::fromLatin1(sink != nullptr ? sink : "pelm_speaker"),
             wav});
        if (!player_.waitForStarted(10'000)) {
            throw std::runtime_error("cannot start paplay: " + player_.errorString().toStdString());
        }
    }
    // Stops a player that is still running, as when the test gives up early, and waits for it to
    // exit before the members are destroyed.
    ~SpokenIntoTheMicrophone() {
        player_.kill();
        player_.waitForFinished(5'000);
    }
    // True after a crash of the player as well as after a normal end.
    bool finished() const { return player_.state() == QProcess::NotRunning; }

private:
    // Declared before the player and so destroyed after it, which keeps the sound file in place as
    // long as the player exists.
    QTemporaryDir folder_;
    QProcess player_;
};

TEST(OnboardingTrialOnTheDesktop, SpokenDictationArrivesInThePracticeEditorAndConfirmsTheShortcut) {
    testing::DesktopKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
    const QString spokenText = QStringLiteral("Testing my first dictation with Pelm.");
    testing::FakeGateway gateway;
    testing::CallScript script;
    // The reply is fixed, so the test does not depend on how well the speech is recognized. It
    // ends in a space, which the editor's expected text does not have.
    script.onStop({testing::transcriptReply(spokenText.toStdString() + " ", true)});
    gateway.setDefaultScript(script);
    // Needs the port of the gateway, which therefore has to exist first.
    testing::RealEngines engines(static_cast<std::uint16_t>(gateway.port()));
    ClientConnection<GatewayClient> connection(engines.gateway);
    testing::LinuxInjectionBackends injection;
    FocusedWidgetText ownWindow;
    FocusCapturer focus(injection.windows, injection.accessibility);
    // Created after the parts it is given and so destroyed before them; `connection` is handed
    // over by pointer and has to outlive the controller.
    testing::DesktopController d(testing::DesktopControllerParts{
        .engines = engines.factory,
        .gateway = &connection,
        .injector = TextInjector(injection.desktop, ownWindow),
        .focus = focus,
        .ownTyping = injection.typing,
    });
    runTask(d.controller.bootstrap(), 30s);
    runUntil([&] { return d.controller.hasEventTap(); }, 30s);
    ASSERT_TRUE(d.controller.hasEventTap());
    ASSERT_TRUE(d.controller.isSignedIn());

    // The onboarding resumed at the step before the trial, on the real controller.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    // Has to be stored before the view is built, which resumes from it; one press of the primary
    // button then leads to the shortcut step.
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    WelcomeView view(d.controller, defaults, [] {});
    view.resize(980, 700);
    view.show();
    testing::activateOwnWindow(view, injection.windows);
    view.pressPrimary();
    ASSERT_EQ(view.step(), OnboardingStep::shortcut);
    auto* trial = qobject_cast<ShortcutStep*>(view.currentStepWidget());
    ASSERT_NE(trial, nullptr);
    QPlainTextEdit* editor = trial->practiceEditor();
    // The text goes to the focused widget, so the key may be pressed only once the editor has the
    // focus.
    runUntil([&] { return editor->hasFocus(); }, 10s);
    ASSERT_TRUE(editor->hasFocus());

    keyboard.press(kRightAlt);
    keyboard.sync();
    // Speech starts only when recording does; otherwise its first words would be lost.
    runUntil([&] { return d.controller.uiState() == SessionUIState::recording(SessionSource::ptt); }, 30s);
    ASSERT_EQ(d.controller.uiState(), SessionUIState::recording(SessionSource::ptt))
        << describe(d.controller.uiState()).toStdString();
    {
        // The scope ends the player before the key is released, so that the speech falls within
        // the held key.
        SpokenIntoTheMicrophone speech(spokenText);
        runUntil([&] { return speech.finished(); }, 30s);
    }
    EXPECT_TRUE(d.controller.micLive());
    keyboard.release(kRightAlt);
    keyboard.sync();

    runUntil([&] { return editor->toPlainText() == spokenText; }, 60s);
    EXPECT_EQ(editor->toPlainText(), spokenText);
    const auto* works = view.findChild<QWidget*>(QStringLiteral("shortcutWorks"));
    ASSERT_NE(works, nullptr);
    runUntil([&] { return works->isVisible(); }, 10s);
    EXPECT_TRUE(works->isVisible());
    // The wait above ends as soon as the text matches, so a second insertion could still follow.
    // The extra second gives it time to show up as a changed text.
    testing::runFor(1s);
    EXPECT_EQ(editor->toPlainText(), spokenText) << "the text did not arrive exactly once";
    // Stops the test here if there was no call, since `at(0)` below needs one.
    ASSERT_EQ(gateway.callCount(), 1U);
    EXPECT_GT(gateway.calls().at(0).frameSeqs().size(), 0U);

    runTask(d.controller.shutdown(), SessionController::kShutdownLimit * 4);
}

}  // namespace
}  // namespace pelm
