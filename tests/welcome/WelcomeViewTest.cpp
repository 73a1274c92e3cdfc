// The onboarding against the fake controller, offscreen: restoring the stored step with its analytics,
// the transitions and what each stores, the footer's button and Return, the permission cards, the
// engine step's clicks, the shortcut trial, the completion panel and the motion under reduced motion.
#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsTestHook.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/design/SymbolIcon.h"
#include "app/design/UserDefaults.h"
#include "app/recorder/KeyRecorder.h"
#include "app/welcome/CompletionOverlay.h"
#include "app/welcome/ModeStep.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/PermissionsStep.h"
#include "app/welcome/ShortcutStep.h"
#include "app/welcome/WelcomeStep.h"
#include "app/welcome/WelcomeView.h"
#include "support/EventLoop.h"
#include "support/FocusLook.h"
#include "support/ScopedEnvironment.h"

// Texts in failure messages as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace pelm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::runUntil;

// Analytics events as "name" or "name(step)".
class EventLog final : public AnalyticsClient {
public:
    // The log belongs to the test fixture; the client keeps a reference, so the vector must
    // outlive it.
    explicit EventLog(std::vector<QString>& events) : events_(events) {}
    // Account calls leave no trace in the log, so signing in does not disturb the exact event
    // lists the tests compare.
    void identify(const QString&) override {}
    void reset() override {}
    void capture(const QString& name, std::optional<AnalyticsProperties> properties) override {
        QString event = name;
        // Only the first property's value goes into the text: "onboarding_step_viewed" with a
        // first value "mode" is logged as "onboarding_step_viewed(mode)". That value must be a
        // QString, since std::get throws on another type.
        if (properties && !properties->empty()) {
            event += QLatin1Char('(') + std::get<QString>(properties->front().second) + QLatin1Char(')');
        }
        events_.push_back(event);
    }

private:
    std::vector<QString>& events_;
};

using testing::ScopedEnvironment;

// Sends the key straight to the target, whatever has the focus, and returns after it has been
// handled, so a test can check the result on its next line. A key the target ignores goes on to
// its parents, as a real one would.
void pressReturn(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(target, &press);
}

// Common ground for the tests: analytics written to a list, reduced motion, defaults in a
// temporary folder and a fake controller. A test first sets the stored step and the fake's state
// and then calls open(), because the view restores its step and sends its first events while it is
// being built.
class Onboarding : public ::testing::Test {
protected:
    // The hook is in place before Analytics::start() runs, so the events go to an EventLog over
    // this fixture's list.
    Onboarding()
        : hook_({QUrl(QStringLiteral("https://ingest.invalid")), QStringLiteral("token")},
                [this](const AnalyticsSettings&) { return std::make_unique<EventLog>(events); }) {
        Analytics::start();
        // This is what the system will answer when asked. The controller's own permission flags
        // stay unset until a test sets them or a refresh brings the answer in, so a test can still
        // begin with a permission missing.
        fake.setSystemPermissions(true, true);
    }

    // Replaces any view made earlier. The callback counts how often the onboarding was left, by
    // the completion panel or by "Set up later".
    WelcomeView& open() {
        view = std::make_unique<WelcomeView>(fake, defaults, [this] { ++continued; });
        view->resize(900, 680);
        view->show();
        return *view;
    }
    // The fallback is a number no test stores, so a missing entry can't pass for step 0.
    int stored() const { return defaults.integer(UserDefaults::onboardingProgressStep, -100); }
    // Null when the step on show is of another type.
    template <typename Step>
    Step* current() const {
        return qobject_cast<Step*>(view->currentStepWidget());
    }
    void ready() {
        signInWith(EngineMode::server);
        fake.setMicPermissionGranted(true);
        fake.setAccessibilityGranted(true);
    }
    // Changes the mode and the model in the fake's present settings and keeps the other fields. A
    // signed-in account alone is not enough for the local mode, whose model must also be
    // installed.
    void signInWith(EngineMode mode, const QString& modelId = QStringLiteral("base")) {
        fake.setIsSignedIn(true);
        StoredEngineSettings settings = fake.engineSettings();
        settings.mode = mode;
        settings.offlineModelId = modelId;
        fake.setEngineSettings(settings);
    }

    // Declared ahead of the hook and the view, so both variables are set before anything reads
    // them and are restored after those are gone.
    ScopedEnvironment analyticsOn_{"PELM_ANALYTICS", "1"};
    ScopedEnvironment reducedMotion_{"PELM_REDUCE_MOTION", "1"};
    // Declared before the hook, whose clients write into it, so it is destroyed after the hook.
    std::vector<QString> events;
    AnalyticsTestHook hook_;
    // Declared before the defaults, whose file lies in this folder, so the folder is removed last.
    QTemporaryDir dir_;
    UserDefaults defaults{dir_.filePath(QStringLiteral("defaults.ini"))};
    FakeUiController fake;
    int continued = 0;
    std::unique_ptr<WelcomeView> view;  // last: it goes before the controller it reads
};

// ---- restoring

struct RestoreCase {
    // No value means the entry was never written, as on a first start.
    std::optional<int> stored;
    OnboardingStep step;
    // Opening a step writes its number back, so this can differ from the number found: a stored 2
    // becomes 3.
    int storedAfter;
    std::vector<QString> events;
};

// Onboarding is already a Test, so the parameter comes through WithParamInterface; TestWithParam
// would bring in a second Test base and make its members ambiguous.
class OnboardingRestoreTable : public Onboarding, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(OnboardingRestoreTable, OpensTheStepStoresItsNumberAndSendsTheEvents) {
    // With no value the entry is left out altogether rather than stored as 0, which keeps the
    // first start a case of its own.
    if (GetParam().stored) {
        defaults.setInteger(UserDefaults::onboardingProgressStep, *GetParam().stored);
    }
    open();
    EXPECT_EQ(view->step(), GetParam().step);
    EXPECT_EQ(defaults.integer(UserDefaults::onboardingProgressStep), GetParam().storedAfter);
    EXPECT_EQ(events, GetParam().events);
}

// No entry, 9 and -1 all start over: welcome opens, 0 is stored and "onboarding_started" is sent.
// The numbers 2 and 3 both resume at the engine choice and store 3; a resumed step sends its
// viewed event twice and no started event.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, OnboardingRestoreTable,
    ::testing::Values(
        RestoreCase{std::nullopt,
                    OnboardingStep::welcome,
                    0,
                    {"onboarding_started", "onboarding_step_viewed(welcome)"}},
        RestoreCase{
            2, OnboardingStep::mode, 3, {"onboarding_step_viewed(mode)", "onboarding_step_viewed(mode)"}},
        RestoreCase{
            3, OnboardingStep::mode, 3, {"onboarding_step_viewed(mode)", "onboarding_step_viewed(mode)"}},
        RestoreCase{9, OnboardingStep::welcome, 0, {"onboarding_started", "onboarding_step_viewed(welcome)"}},
        RestoreCase{
            -1, OnboardingStep::welcome, 0, {"onboarding_started", "onboarding_step_viewed(welcome)"}}));

// ---- the flow

TEST_F(Onboarding, FreshStartShowsWelcomeWithTheFirstCapsuleAndNoBack) {
    open();
    EXPECT_EQ(view->primaryButton()->text(), "Get started");
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    EXPECT_FALSE(view->backButton()->isVisible());
    std::vector<QString> capsules;
    std::vector<bool> filled;
    // findChildren returns the capsules in the order they were added, which is the order the two
    // lists below expect. It searches all levels, so a further widget inside the progress bar
    // would show up as an extra entry.
    for (QWidget* capsule : view->findChild<QWidget*>(QStringLiteral("progress"))->findChildren<QWidget*>()) {
        capsules.push_back(capsule->accessibleName());
        filled.push_back(capsule->property("filled").toBool());
    }
    EXPECT_THAT(capsules, ElementsAre("Welcome, current step", "Permissions", "Mode", "Try Pelm"));
    EXPECT_THAT(filled, ElementsAre(true, false, false, false));
}

TEST_F(Onboarding, EachTransitionStoresItsStepAndSendsItsEvent) {
    // Without an account the engine step would keep the primary button disabled, and the row that
    // goes on to the trial would fail.
    signInWith(EngineMode::server);
    open();
    // Opening has already sent the welcome events, so they are dropped to leave the transitions'
    // own.
    events.clear();
    struct Row {
        void (WelcomeView::*action)();
        OnboardingStep step;
        int stored;
    };
    // Goes back once from the engine step and forward again, so the stored number runs 1, 3, 1, 3,
    // 4. Going back is stored and reported just like going forward.
    const Row rows[] = {
        {&WelcomeView::pressPrimary, OnboardingStep::permissions, 1},
        {&WelcomeView::pressPrimary, OnboardingStep::mode, 3},
        {&WelcomeView::moveBack, OnboardingStep::permissions, 1},
        {&WelcomeView::pressPrimary, OnboardingStep::mode, 3},
        {&WelcomeView::pressPrimary, OnboardingStep::shortcut, 4},
    };
    for (const Row& row : rows) {
        (view.get()->*row.action)();
        EXPECT_EQ(view->step(), row.step);
        EXPECT_EQ(stored(), row.stored);
    }
    EXPECT_THAT(events, ElementsAre("onboarding_step_viewed(permissions)", "onboarding_step_viewed(mode)",
                                    "onboarding_step_viewed(permissions)", "onboarding_step_viewed(mode)",
                                    "onboarding_step_viewed(shortcut)"));
    EXPECT_EQ(view->primaryButton()->text(), "Finish setup");

    // "Finish setup": the panel over the last step, nothing stored or sent yet.
    view->pressPrimary();
    ASSERT_TRUE(view->showingCompletion());
    EXPECT_EQ(view->step(), OnboardingStep::shortcut);
    EXPECT_EQ(stored(), 4);
    EXPECT_EQ(continued, 0);

    // This button is what ends the onboarding: the stored step returns to 0, the completed event
    // goes out and the callback runs once. Until then, closing Pelm would leave the trial as the
    // step to resume.
    view->completionOverlay()->button()->click();
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(events.back(), "onboarding_completed");
    EXPECT_EQ(continued, 1);
}

TEST_F(Onboarding, SetUpLaterLeavesFromAnyStepWithoutAnEvent) {
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    events.clear();
    // Leaves through the same callback and resets the stored step as the panel does, but sends no
    // completed event, so the analytics don't count the setup as finished.
    view->setUpLaterButton()->click();
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(continued, 1);
    EXPECT_THAT(events, IsEmpty());
}

// The primary button follows the controller live: each change below takes effect on the open page,
// without entering the step again.
TEST_F(Onboarding, EngineStepHoldsThePrimaryUntilTheEngineCanRun) {
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    EXPECT_FALSE(view->primaryButton()->isEnabled());  // signed out
    pressReturn(view.get());
    EXPECT_EQ(view->step(), OnboardingStep::mode);  // Return does nothing while disabled

    // Signing in alone would do for the server mode. The local mode also needs its chosen model,
    // here "small", among the installed ids.
    signInWith(EngineMode::local, QStringLiteral("small"));
    EXPECT_FALSE(view->primaryButton()->isEnabled());  // model not installed
    fake.setInstalledModelIds({QStringLiteral("small")});
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    // The same key that did nothing above now moves on, since Return works through the primary
    // button and its enabled state.
    pressReturn(view.get());
    EXPECT_EQ(view->step(), OnboardingStep::shortcut);
}

// With a conflicting push-to-talk key the primary button offers the replacement instead of
// finishing. Pressing it repairs the binding and stays on the step, and a second press would be
// needed to finish.
TEST_F(Onboarding, UseRightAltChangesOnlyThePushToTalkKeyAndStays) {
    StoredBindings bindings;
    bindings.pttKeycode = 55;  // Left Super
    // This value and the combo key below differ from what the repair changes, so a repair that
    // reset the whole set would be noticed.
    bindings.pttMinHoldMs = 300;
    bindings.comboKeycode = 9;
    fake.setBindings(bindings);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    EXPECT_EQ(view->primaryButton()->text(), "Use Right Alt");
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("conflictRow"))->isVisible());
    // Drops the calls made while opening, so the list below holds the button's own.
    fake.clearCalls();

    view->primaryButton()->click();
    // One field goes from 55 to 61. The fake logs the whole encoded set, so a change to the hold
    // time of 300 or the combo key 9 would fail the comparison.
    StoredBindings expected = bindings;
    expected.pttKeycode = 61;
    EXPECT_THAT(fake.calls(), ElementsAre(QStringLiteral("updateBindings(") +
                                          QString::fromUtf8(encodeStoredBindings(expected)) + ")"));
    EXPECT_EQ(view->step(), OnboardingStep::shortcut);
    EXPECT_FALSE(view->showingCompletion());
    EXPECT_EQ(view->primaryButton()->text(), "Finish setup");
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("conflictRow"))->isVisible());
}

TEST_F(Onboarding, BecomingActiveRefreshesAndClearsOnlyGrantedSkippedFlags) {
    defaults.setBoolean(UserDefaults::onboardingSkippedMicrophone, true);
    defaults.setBoolean(UserDefaults::onboardingSkippedAccessibility, true);
    // The system grants the microphone and denies accessibility, so one refresh shows both
    // outcomes: the first flag is cleared and the second stays.
    fake.setSystemPermissions(true, false);
    open();
    fake.clearCalls();
    // Raises the application's signal by hand, since no real window switch happens offscreen.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_THAT(fake.calls(), ElementsAre("refreshPermissions()"));
    // The fallback is true, so this passes only if false was really written; an entry that was
    // merely removed would read as true.
    EXPECT_FALSE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone, true));
    EXPECT_TRUE(defaults.boolean(UserDefaults::onboardingSkippedAccessibility));

    // A held refresh clears nothing until it has answered.
    defaults.setBoolean(UserDefaults::onboardingSkippedMicrophone, true);
    // The controller already knows the microphone is granted from the first refresh. The flag must
    // still wait for the new answer, so it changes on releaseCalls() and not on the signal.
    fake.holdCalls();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone));
    fake.releaseCalls();
    EXPECT_FALSE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone, true));
}

// ---- permissions

TEST_F(Onboarding, PermissionCardRequestsThenChecksAgainAndClearsItsFlagOnlyWhenGranted) {
    // Walks one card from denied to granted. The skipped flag turns the detail text into a
    // warning, and it is cleared by a granted answer, not by asking.
    defaults.setInteger(UserDefaults::onboardingProgressStep, 1);
    defaults.setBoolean(UserDefaults::onboardingSkippedMicrophone, true);
    fake.setSystemPermissions(false, false);
    open();
    auto* card = view->findChild<PermissionCard*>(QStringLiteral("microphoneCard"));
    ASSERT_NE(card, nullptr);
    auto* detail = card->findChild<QLabel*>(QStringLiteral("detail"));
    EXPECT_EQ(detail->text(), "Dictation stays unavailable until microphone access is enabled.");
    EXPECT_FALSE(card->checkAgainButton()->isVisible());

    // The request is denied, which is what brings up "Check again".
    card->requestButton()->click();
    EXPECT_TRUE(card->checkAgainButton()->isVisible());
    card->checkAgainButton()->click();  // still denied
    EXPECT_TRUE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone));

    // Changing the system's answer does not touch the card; the click on the next line makes the
    // controller ask again.
    fake.setSystemPermissions(true, false);
    card->checkAgainButton()->click();
    EXPECT_FALSE(defaults.boolean(UserDefaults::onboardingSkippedMicrophone, true));
    EXPECT_EQ(detail->text(), "Used only while you’re actively dictating.");
    EXPECT_TRUE(card->findChild<QWidget*>(QStringLiteral("allowed"))->isVisible());
    EXPECT_FALSE(card->requestButton()->isVisible());
    // Icons are compared by the symbol name attached to the label, not by pixels.
    EXPECT_EQ(taggedSymbol(card->findChild<QLabel*>(QStringLiteral("iconTile"))), "checkmark");

    // A new visit of the step starts without "Check again".
    fake.setSystemPermissions(false, false);
    // Leaves the step and enters it again, so the lookup below finds the card of the new visit.
    view->moveBack();
    view->advance();
    auto* again = view->findChild<PermissionCard*>(QStringLiteral("accessibilityCard"));
    // isHidden() looks at the widget's own state and not at its parents, so the check holds while
    // the step change is still fading.
    EXPECT_TRUE(again->checkAgainButton()->isHidden());
    EXPECT_FALSE(again->requestButton()->isHidden());
}

// ---- engine choice

TEST_F(Onboarding, SignedOutOnDeviceChoiceOpensTheSheetBeforeTheModeChanges) {
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    // The marker tells a sheet that was never opened from one that opened before any call was
    // made; both would otherwise leave an empty list.
    QStringList callsWhenSheetOpened{QStringLiteral("not opened")};
    view->setSignInSheetFactory([this, &callsWhenSheetOpened](QWidget* parent) {
        // Copies the calls logged at the moment the sheet is asked for. An empty copy proves that
        // the sheet came before the model and the mode were changed.
        callsWhenSheetOpened = fake.calls();
        return new QDialog(parent);
    });
    fake.clearCalls();
    current<ModeStep>()->localCard()->click();
    EXPECT_THAT(callsWhenSheetOpened, IsEmpty());
    EXPECT_TRUE(view->showingSignIn());
    // The model is chosen before the mode, so the local mode never begins without a valid model.
    EXPECT_THAT(fake.calls(), ElementsAre("selectOfflineModel(base)", "setMode(local)"));
    EXPECT_TRUE(current<ModeStep>()->localCard()->isSelected());
    // The choice is kept although nobody has signed in yet; the step then shows its sign-in row
    // instead of the download.
    EXPECT_EQ(current<ModeStep>()->shownRow(), ModeStepRow::signIn);
}

// The keyboard's place is seen: a focused engine card looks unlike itself unfocused, chosen or not.
TEST_F(Onboarding, AFocusedEngineCardShowsARing) {
    ready();
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    // Focus shows only in the active window, so the cards could not be compared without this.
    QApplication::setActiveWindow(view.get());
    auto* step = current<ModeStep>();
    ASSERT_NE(step, nullptr);
    // ready() chose the server engine, so the first card is checked as the chosen one and the
    // second as the one not chosen.
    for (EngineCard* card : {step->cloudCard(), step->localCard()}) {
        // The helper returns an empty text when the focus can be seen and otherwise a description,
        // which then appears in the failure message.
        EXPECT_EQ(testing::unseenFocus(*card).toStdString(), "") << card->accessibleName().toStdString();
    }
}

// The stored model id is one Pelm doesn't know, so the download falls back to "base". The fallback
// is also written to the settings; otherwise the step would go on waiting for "retired-model" and
// the primary button would stay disabled.
TEST_F(Onboarding, DownloadOfAnUnknownStoredModelSelectsTheFallbackSoTheStepCanFinish) {
    signInWith(EngineMode::local, QStringLiteral("retired-model"));
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    fake.clearCalls();
    view->findChild<QPushButton*>(QStringLiteral("download"))->click();
    EXPECT_THAT(fake.calls(), ElementsAre("selectOfflineModel(base)", "downloadModel(base)"));
    // The fake finishes a download at once, so the button is free straight after the click.
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    EXPECT_EQ(current<ModeStep>()->localCard()->footnote(), "Base is ready");
}

TEST_F(Onboarding, OnDeviceChoiceBringsInTheDownloadRowFadingOnlyUnderReducedMotion) {
    // Signed in, so choosing the local card leads to the download row and not to the sign-in
    // sheet.
    signInWith(EngineMode::server);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    auto* row = view->findChild<QWidget*>(QStringLiteral("downloadRow"));
    EXPECT_TRUE(row->isHidden());
    current<ModeStep>()->localCard()->click();
    EXPECT_FALSE(row->isHidden());
    // The fade is an effect on the row that is there while it runs and is removed at the end,
    // which is what the wait below looks for. A slide would limit the row's height, so Qt's "no
    // limit" value shows that there is none.
    EXPECT_NE(row->graphicsEffect(), nullptr);         // fading in
    EXPECT_EQ(row->maximumHeight(), QWIDGETSIZE_MAX);  // not sliding
    runUntil([row] { return row->graphicsEffect() == nullptr; });
}

TEST_F(Onboarding, DownloadRowShowsTheRunningPercentage) {
    signInWith(EngineMode::local);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    open();
    // 0.999 is 99.9 percent and is cut to 99, not rounded, so the row can't claim 100% while the
    // download is still running.
    fake.setDownloadProgress({{QStringLiteral("base"), 0.999}});
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("percent"))->text(), "99%");
    EXPECT_EQ(current<ModeStep>()->localCard()->footnote(), "Downloading on-device model");
}

// ---- shortcut trial

TEST_F(Onboarding, RecorderCaptureChangesOnlyThePushToTalkKeyAndStaysOpen) {
    signInWith(EngineMode::server);
    fake.setMicPermissionGranted(true);
    fake.setAccessibilityGranted(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    auto* toggle = view->findChild<QPushButton*>(QStringLiteral("changeShortcut"));
    toggle->click();
    EXPECT_EQ(toggle->text(), "Done");
    auto* recorder = view->findChild<KeyRecorder*>();
    ASSERT_TRUE(recorder->isVisible());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("recorderPanel"))->accessibleName().isEmpty());
    EXPECT_EQ(recorder->accessibleName(), "Push-to-talk key");
    // Opening the panel does not start recording; a click on the recorder does.
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    // No hotkey acts while the recorder records.
    EXPECT_TRUE(fake.hotkeysHeld());
    // Holding the hotkeys may itself be logged, so the list is emptied before the key is sent.
    fake.clearCalls();

    // Right Ctrl: X key code 105.
    QKeyEvent rightCtrl(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 105, 0xffe4, 0);
    // The key goes to the view and not to the recorder, which must catch it all the same. Qt gives
    // both Ctrl keys the same key value, so the side has to come from the native code 105, which
    // is stored as 62.
    QApplication::sendEvent(view.get(), &rightCtrl);
    StoredBindings expected;
    expected.pttKeycode = 62;
    EXPECT_THAT(fake.calls(), ElementsAre(QStringLiteral("updateBindings(") +
                                          QString::fromUtf8(encodeStoredBindings(expected)) + ")"));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("recorderPanel"))->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("keyCap"))->text(), "Right Ctrl");
    EXPECT_FALSE(recorder->isRecording());
    // The hold on the hotkeys ends with the recording, not with the closing of the panel.
    EXPECT_FALSE(fake.hotkeysHeld());
    EXPECT_EQ(recorder->labelText(), "Right Ctrl");
    toggle->click();
    EXPECT_EQ(toggle->text(), "Change shortcut");
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("recorderPanel"))->isVisible());
}

// Accessibility is missing in the controller although the system would grant it, since nothing has
// asked yet. The trial goes by what the controller knows.
TEST_F(Onboarding, TrialShowsChipsInsteadOfTheEditorWhileSetupIsIncomplete) {
    signInWith(EngineMode::server);
    fake.setMicPermissionGranted(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    EXPECT_FALSE(current<ShortcutStep>()->practiceEditor()->isVisible());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("statusRow"))->isVisible());
    const auto chips =
        view->findChild<QWidget*>(QStringLiteral("chips"))->findChildren<QWidget*>(QStringLiteral("chip"));
    // One chip for one missing item: the account and the microphone were set above and must not be
    // listed.
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips.front()->accessibleName(), "Accessibility access");

    // The page that is already open changes over to the editor by itself.
    fake.setAccessibilityGranted(true);
    EXPECT_TRUE(current<ShortcutStep>()->practiceEditor()->isVisible());
}

// Interim words are shown in the placeholder and never enter the editor, so they can't confirm the
// trial by themselves. The confirmation comes with text in the editor.
TEST_F(Onboarding, TrialFollowsTheDictationAndConfirmsOnceTextArrives) {
    signInWith(EngineMode::server);
    fake.setMicPermissionGranted(true);
    fake.setAccessibilityGranted(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    auto* status = view->findChild<QLabel*>(QStringLiteral("status"));
    auto* works = view->findChild<QWidget*>(QStringLiteral("shortcutWorks"));
    auto* placeholder = view->findChild<QLabel*>(QStringLiteral("practicePlaceholder"));
    EXPECT_EQ(status->text(), "Ready when you are");
    EXPECT_FALSE(works->isVisible());

    fake.setUiState(SessionUIState::recording(SessionSource::ptt));
    fake.setInterimText(QStringLiteral("describe what"));
    EXPECT_EQ(status->text(), "Listening… keep holding");
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("recording"))->isVisible());
    EXPECT_EQ(placeholder->text(), "describe what");

    fake.setUiState(SessionUIState::idle());
    // The text is inserted directly, after the dictation has ended, in the place where delivered
    // text would arrive.
    current<ShortcutStep>()->practiceEditor()->insertPlainText(QStringLiteral("Describe what I do."));
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_TRUE(works->isVisible());
    EXPECT_EQ(view->trialState().practiceText, "Describe what I do.");
}

// ---- Return

TEST_F(Onboarding, ReturnInThePracticeEditorBreaksTheLineAndInThePanelOpensOnce) {
    signInWith(EngineMode::server);
    fake.setMicPermissionGranted(true);
    fake.setAccessibilityGranted(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    QPlainTextEdit* editor = current<ShortcutStep>()->practiceEditor();
    editor->setFocus();
    editor->insertPlainText(QStringLiteral("one"));
    pressReturn(editor);
    EXPECT_EQ(editor->toPlainText(), "one\n");
    EXPECT_FALSE(view->showingCompletion());

    pressReturn(view.get());  // Return on the page: "Finish setup"
    ASSERT_TRUE(view->showingCompletion());
    // The view's own focusWidget() names the child that would get the keys even when the window
    // isn't active, so this check needs no activation.
    EXPECT_EQ(view->focusWidget(), view->completionOverlay());  // the page beneath takes no keys
    pressReturn(view->completionOverlay());
    // The second Return shows that the panel acts once: the count below stays at 1, so an
    // impatient second press can't open Pelm twice.
    pressReturn(view->completionOverlay());
    EXPECT_EQ(continued, 1);
}

// The microphone is the one item left open, hence the singular "1 setup item remains." Granting it
// turns the open panel into the ready one without closing it.
TEST_F(Onboarding, CompletionPanelFollowsTheOpenItems) {
    signInWith(EngineMode::server);
    fake.setAccessibilityGranted(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    view->advance();
    auto* overlay = view->completionOverlay();
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("title"))->text(), "Pelm is installed");
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("subtitle"))->text(), "1 setup item remains.");
    EXPECT_EQ(overlay->button()->text(), "Finish setup");
    fake.setMicPermissionGranted(true);
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("title"))->text(), "Pelm is ready");
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("subtitle"))->text(),
              "Hold Right Alt whenever you want to dictate.");
    EXPECT_EQ(overlay->button()->text(), "Start dictating");
    EXPECT_DOUBLE_EQ(overlay->entrance(), 1);  // reduced motion: in place at once
}

// The panel's last line says where Pelm stays: in the tray, or, without one, how to get the window back.
TEST_F(Onboarding, CompletionPanelSaysWherePelmStaysOnThisDesktop) {
    const struct {
        bool tray;
        const char* symbol;
        const char* text;
    } cases[] = {
        {true, "menubar.rectangle", "Pelm stays in your system tray and works in every app."},
        {false, "app",
         "Pelm keeps running in the background and works in every app.\n"
         "Start Pelm again to bring its window back."},
    };
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tray ? "with a system tray" : "without a system tray");
        // The step is stored again for every case, so that each new view opens at the trial, where
        // advance() leads to the panel.
        defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
        view = std::make_unique<WelcomeView>(fake, defaults, [] {});
        // The tray's state has to be known before advance() opens the panel.
        view->setSystemTrayAvailable(c.tray);
        view->resize(900, 680);
        view->show();
        view->advance();
        auto* line = view->completionOverlay()->findChild<QWidget*>(QStringLiteral("readyLine"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("text"))->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(taggedSymbol(line), QString::fromLatin1(c.symbol));
    }
}

// ---- motion

TEST_F(Onboarding, ReducedMotionTurnsStepChangesIntoAPlainFade) {
    // The step change still takes time under reduced motion, 150 ms of fading, so the end position
    // is checked after the transition has finished.
    open();
    view->advance();
    EXPECT_FALSE(view->lastMotion().slides);
    EXPECT_EQ(view->lastMotion().durationMs, 150);
    EXPECT_TRUE(view->transitionRunning());
    runUntil([this] { return !view->transitionRunning(); });
    EXPECT_EQ(view->currentStepWidget()->pos(), QPoint(0, 0));
    EXPECT_FALSE(view->currentStepWidget()->isHidden());
}

TEST_F(Onboarding, FullMotionSlidesFromTheTrailingEdgeBothWays) {
    // Overrides the fixture's setting until the end of this test. It must come before open(), as
    // the motion is chosen for the view made there.
    ScopedEnvironment motion("PELM_REDUCE_MOTION", "0");
    open();
    view->advance();
    EXPECT_TRUE(view->lastMotion().slides);
    EXPECT_EQ(view->lastMotion().durationMs, 380);
    // The way back starts after the first change has ended, so the two transitions don't overlap.
    // Forward takes 380 ms and back 320 ms.
    runUntil([this] { return !view->transitionRunning(); });
    view->moveBack();
    EXPECT_EQ(view->lastMotion().durationMs, 320);
    // The real step stays hidden while its picture moves and is shown at the end, so code that
    // looks for a visible step must wait for the transition.
    EXPECT_TRUE(view->currentStepWidget()->isHidden());  // its picture slides in meanwhile
    runUntil([this] { return !view->transitionRunning(); });
    EXPECT_FALSE(view->currentStepWidget()->isHidden());
    EXPECT_EQ(view->currentStepWidget()->pos(), QPoint(0, 0));
}

// Without motion the card goes straight to its final state: the polished text fully opaque and
// unshifted, with neither the loop nor the arrow's pulse running.
TEST_F(Onboarding, WelcomeDemoStandsStillUnderReducedMotion) {
    open();
    auto* demo = view->findChild<SpeechDemoCard*>();
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->showPolished());
    EXPECT_DOUBLE_EQ(demo->polishedOpacity(), 1);
    EXPECT_DOUBLE_EQ(demo->polishedShift(), 0);
    EXPECT_FALSE(demo->loops());
    EXPECT_FALSE(demo->arrowPulses());
}

TEST_F(Onboarding, WelcomeDemoLoopsAndItsTimerDiesWithTheCard) {
    ScopedEnvironment motion("PELM_REDUCE_MOTION", "0");
    open();
    // A QPointer turns null when the card is destroyed, so the last wait can see the deletion
    // without touching a dead object.
    QPointer<SpeechDemoCard> demo = view->findChild<SpeechDemoCard*>();
    EXPECT_TRUE(demo->loops());
    // The demo reaches its polished phase by its own timer. The wait accepts an opacity above
    // 0.99, since a running animation need not be caught at exactly 1.
    runUntil([&demo] { return demo->showPolished() && demo->polishedOpacity() > 0.99; });
    EXPECT_TRUE(demo->arrowPulses());
    view->advance();
    // The card outlives the call to advance() and goes some time later, so the event loop has to
    // run.
    runUntil([&demo] { return demo.isNull(); });
}

TEST_F(Onboarding, CompletionPanelComesInOnceAndStaysWhenItsListChanges) {
    ScopedEnvironment motion("PELM_REDUCE_MOTION", "0");
    ready();
    defaults.setInteger(UserDefaults::onboardingProgressStep, 4);
    open();
    view->advance();
    EXPECT_TRUE(view->lastMotion().slides);
    auto* overlay = view->completionOverlay();
    auto* panel = overlay->findChild<QWidget*>(QStringLiteral("completionPanel"));
    // Right after advance() the entrance has begun but not ended. Under reduced motion the value
    // would already be 1.
    EXPECT_LT(overlay->entrance(), 1);
    EXPECT_TRUE(panel->isHidden());  // drawn as a growing picture meanwhile
    runUntil([overlay] { return overlay->entrance() >= 1; });
    EXPECT_FALSE(panel->isHidden());
    // The entrance value stays at 1 although the open items change. A panel built anew would begin
    // again below 1 and come in a second time.
    fake.setMicPermissionGranted(false);  // a new list: new texts, no second entrance
    EXPECT_DOUBLE_EQ(overlay->entrance(), 1);
    EXPECT_EQ(overlay->findChild<QLabel*>(QStringLiteral("title"))->text(), "Pelm is installed");
}

TEST_F(Onboarding, PrivacySheetOpensFromWelcomeAndLinksToThePrivacyPage) {
    open();
    QUrl opened;
    // The base ends in a slash, and the expected address below has exactly one slash before
    // "privacy".
    view->setWebsiteBase(QUrl(QStringLiteral("https://example.test/")));
    // Catches the address in a variable, so the test opens no browser.
    view->setUrlOpener([&opened](const QUrl& url) { opened = url; });
    view->findChild<QPushButton*>(QStringLiteral("privacyLink"))->click();
    ASSERT_TRUE(view->showingPrivacy());
    auto* sheet = view->findChild<PrivacySheet*>();
    EXPECT_EQ(sheet->width(), 560);
    sheet->findChild<QPushButton*>(QStringLiteral("privacyPolicy"))->click();
    EXPECT_EQ(opened, QUrl(QStringLiteral("https://example.test/privacy")));
    pressReturn(sheet);  // "Done" is the sheet's default
    // The sheet's closing is waited for, not taken to be done when the key returns.
    runUntil([this] { return !view->showingPrivacy(); });
}

// ---- components

TEST(PelmLogoArtwork, FirstLogoFoundWinsAndAnUnreadableOneFallsBack) {
    // The first path that exists decides. A missing file is passed over, but an unreadable one
    // ends the search without an image, even when a good file follows it.
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    const QString good = dir.filePath(QStringLiteral("good.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists but holds no picture, which separates "unreadable" from "missing".
    file.write("not an image");
    file.close();
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(good));
    EXPECT_EQ(PelmLogoArtwork::image({dir.filePath(QStringLiteral("missing.png"))}), std::nullopt);
    EXPECT_EQ(PelmLogoArtwork::image({broken, good}), std::nullopt);
    // The missing path comes first, so a result here proves that the search went on to the second
    // one.
    ASSERT_TRUE(PelmLogoArtwork::image({dir.filePath(QStringLiteral("missing.png")), good}));
    EXPECT_EQ(PelmLogoArtwork::image({good})->size(), QSize(40, 20));
}

TEST(PrimaryOnboardingButton, DisabledDoesNotRunItsActionAndPressedShrinks) {
    PrimaryOnboardingButton button(QStringLiteral("Continue"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    button.setEnabled(false);
    // click() does nothing on a disabled button, so the count stays at 0.
    button.click();
    EXPECT_EQ(clicks, 0);
    button.setEnabled(true);
    button.setDown(true);
    // setDown() changes the look without sending the signals, so they are raised by hand to start
    // the shrinking and the growing back.
    emit button.pressed();
    // The scale goes towards 0.98 and then back to 1. Both limits leave a margin of 0.0001,
    // because an animated value may stop a hair short of its target.
    runUntil([&button] { return button.pressScale() <= 0.9801; });
    emit button.released();
    runUntil([&button] { return button.pressScale() >= 0.9999; });
}

}  // namespace
}  // namespace pelm
