// The onboarding's pure rules, table by table: restoring the stored step, the footer's primary button,
// the advice for risky keys, motion, the permission cards, the engine step's footnote and download row,
// the waveform's geometry, the trial's status and outline, and the completion panel's texts.
#include <cmath>

#include <QDateTime>
#include <QTimeZone>
#include <gmock/gmock.h>

#include "app/design/PelmTheme.h"
#include "app/welcome/CompletionOverlay.h"
#include "app/welcome/LiveWaveform.h"
#include "app/welcome/ModeStep.h"
#include "app/welcome/OnboardingComponents.h"
#include "app/welcome/OnboardingStep.h"
#include "app/welcome/PermissionsStep.h"
#include "app/welcome/ShortcutStep.h"

namespace pelm {
namespace {

using Step = OnboardingStep;

// An empty writeBack means the stored number can stay. The number 2 belongs to no step: it opens
// the mode step and 3 is written back, so the next restore finds a valid number. Numbers out of
// range, such as 9 or -1, go back to welcome and are overwritten with 0. The started flag is true
// in exactly the rows that land on welcome, whether nothing was stored, 0 was, or the number was
// unusable.
TEST(OnboardingRestore, StoredNumberGivesTheStepWhatToWriteBackAndWhetherItStarts) {
    struct Row {
        std::optional<int> stored;
        Step step;
        std::optional<int> writeBack;
        bool started;
    };
    const Row rows[] = {
        {std::nullopt, Step::welcome, std::nullopt, true},
        {0, Step::welcome, std::nullopt, true},
        {1, Step::permissions, std::nullopt, false},
        {2, Step::mode, 3, false},
        {3, Step::mode, std::nullopt, false},
        {4, Step::shortcut, std::nullopt, false},
        {9, Step::welcome, 0, true},
        {-1, Step::welcome, 0, true},
    };
    for (const Row& row : rows) {
        // -100 only labels the row without a stored number in a failure message; no row stores it.
        SCOPED_TRACE(row.stored.value_or(-100));
        const OnboardingRestore restore = restoreOnboarding(row.stored);
        EXPECT_EQ(restore.step, row.step);
        EXPECT_EQ(restore.writeBack, row.writeBack);
        EXPECT_EQ(restore.sendsStarted, row.started);
    }
}

TEST(OnboardingStep, NumbersNamesAndOrder) {
    // The plain conversion rejects 2, while restoreOnboarding accepts it and repairs it.
    EXPECT_EQ(onboardingStepFromRaw(2), std::nullopt);
    EXPECT_EQ(onboardingStepFromRaw(5), std::nullopt);
    EXPECT_EQ(onboardingStepFromRaw(3), Step::mode);
    EXPECT_EQ(analyticsName(Step::shortcut), "shortcut");
    EXPECT_EQ(accessibilityName(Step::shortcut), "Try Pelm");
    // Steps are not neighbours by number: permissions is 1 and mode is 3, so adding one to the raw
    // value would give no step at all.
    EXPECT_EQ(nextStep(Step::permissions), Step::mode);
    EXPECT_EQ(nextStep(Step::shortcut), std::nullopt);
    EXPECT_EQ(previousStep(Step::mode), Step::permissions);
    EXPECT_EQ(previousStep(Step::welcome), std::nullopt);
}

// The conflict flag changes the label on the shortcut step only; there the button offers the safer
// key instead of finishing.
TEST(OnboardingFooter, PrimaryLabelByStepAndConflict) {
    EXPECT_EQ(primaryFooterLabel(Step::welcome, false), "Get started");
    EXPECT_EQ(primaryFooterLabel(Step::welcome, true), "Get started");
    EXPECT_EQ(primaryFooterLabel(Step::permissions, false), "Continue");
    EXPECT_EQ(primaryFooterLabel(Step::mode, true), "Continue");
    EXPECT_EQ(primaryFooterLabel(Step::shortcut, false), "Finish setup");
    EXPECT_EQ(primaryFooterLabel(Step::shortcut, true), "Use Right Alt");
}

// The mode step needs a signed-in user and, for the local engine, the chosen model among the
// installed ones. The other steps ignore both.
TEST(OnboardingFooter, PrimaryIsHeldBackOnlyByTheEngineStep) {
    StoredEngineSettings server;
    StoredEngineSettings local;
    local.mode = EngineMode::local;
    local.offlineModelId = QStringLiteral("small");
    StoredEngineSettings byok;
    byok.mode = EngineMode::byok;
    const std::set<QString> none;
    const std::set<QString> small{QStringLiteral("small")};
    // The rows hold references, so the settings and sets above are named locals that outlive the
    // table.
    struct Row {
        Step step;
        bool signedIn;
        const StoredEngineSettings& settings;
        const std::set<QString>& installed;
        bool enabled;
    };
    // The first three rows combine no sign-in, the local engine and no model, and are still
    // enabled. The fourth shows that a missing sign-in is enough to block the mode step, and the
    // last two differ only in whether "small" is installed.
    const Row rows[] = {
        {Step::welcome, false, local, none, true},  {Step::permissions, false, local, none, true},
        {Step::shortcut, false, local, none, true}, {Step::mode, false, server, small, false},
        {Step::mode, true, server, none, true},     {Step::mode, true, byok, none, true},
        {Step::mode, true, local, none, false},     {Step::mode, true, local, small, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(analyticsName(row.step).toStdString());
        EXPECT_EQ(primaryFooterEnabled(row.step, row.signedIn, row.settings, row.installed), row.enabled);
    }
}

TEST(OnboardingFooter, ConflictAdviceByPushToTalkKey) {
    const QString super = "Super is used by most desktop shortcuts and may trigger accidental actions.";
    const QString shift = "Shift can interfere with normal typing while Pelm is active.";
    const QString leftAlt = "Left Alt is commonly used for special characters. Right Alt is safer.";
    // Empty braces make an empty optional here, so 61 and 59 expect no advice, just like the rows
    // with nullopt.
    const std::pair<std::uint16_t, std::optional<QString>> rows[] = {
        {54, super}, {55, super}, {56, shift},        {60, shift},        {58, leftAlt},
        {61, {}},    {59, {}},    {62, std::nullopt}, {63, std::nullopt}, {2, std::nullopt},
    };
    for (const auto& [key, message] : rows) {
        SCOPED_TRACE(key);
        EXPECT_EQ(shortcutConflictMessage(key), message);
    }
}

TEST(OnboardingMotion, SpringsStandInAsDurationsAndReducedMotionOnlyFades) {
    EXPECT_EQ(onboardingMotion(OnboardingChange::forward, false).durationMs, 380);
    EXPECT_EQ(onboardingMotion(OnboardingChange::toCompletion, false).durationMs, 350);
    EXPECT_EQ(onboardingMotion(OnboardingChange::back, false).durationMs, 320);
    EXPECT_EQ(onboardingMotion(OnboardingChange::engineMode, false).durationMs, 500);
    // Shows that going back slides when motion is not reduced, so the loop below proves that the
    // second argument is what turns sliding off.
    EXPECT_TRUE(onboardingMotion(OnboardingChange::back, false).slides);
    for (auto change : {OnboardingChange::forward, OnboardingChange::toCompletion, OnboardingChange::back}) {
        EXPECT_FALSE(onboardingMotion(change, true).slides);
    }
}

// The card has one appearance at a time, so the three inputs need an order of precedence.
TEST(PermissionCardPresentation, ByGrantedSkippedAndRequested) {
    struct Row {
        bool granted, skipped, requested;
        PermissionCardPresentation shown;
    };
    const QString mic = QStringLiteral("mic.fill");
    const QString check = QStringLiteral("checkmark");
    // After the icon come three flags, of which at most one is set: the first for skipped, the
    // second for granted, the third for requested. Granted also replaces the card's own icon with
    // the checkmark, and in the fourth row it clears the requested flag as well as the skipped
    // one.
    const Row rows[] = {
        {false, false, false, {mic, false, false, false}},
        {false, true, false, {mic, true, false, false}},
        {false, false, true, {mic, false, false, true}},
        {true, true, true, {check, false, true, false}},  // granted wins over a stale skipped flag
        {true, false, false, {check, false, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.granted << row.skipped << row.requested);
        EXPECT_EQ(presentPermissionCard(mic, row.granted, row.skipped, row.requested), row.shown);
    }
}

// The footnote and the download row rank the same facts differently. The footnote asks for the
// sign-in first, then whether the model is installed, then whether it is downloading. The row puts
// a running download ahead of an installed model.
TEST(EngineStep, FootnoteAndDownloadRowFollowTheStoredModel) {
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("base");
    const std::set<QString> none;
    const std::set<QString> base{QStringLiteral("base")};
    const std::map<QString, double> idle;
    const std::map<QString, double> running{{QStringLiteral("base"), 0.999}};

    EXPECT_EQ(localModelFootnote(false, settings, base, running), "Sign in required");
    // The model is both installed and downloading here: the footnote says ready, while
    // downloadRowKind below gives progress for the same input.
    EXPECT_EQ(localModelFootnote(true, settings, base, running), "Base is ready");
    EXPECT_EQ(localModelFootnote(true, settings, none, running), "Downloading on-device model");
    EXPECT_EQ(localModelFootnote(true, settings, none, idle), "Base · 142 MB download");

    EXPECT_EQ(downloadRowKind(settings, base, running), DownloadRowKind::progress);
    EXPECT_EQ(downloadRowKind(settings, base, idle), DownloadRowKind::ready);
    EXPECT_EQ(downloadRowKind(settings, none, idle), DownloadRowKind::required);

    // The percentage is cut, not rounded: 0.999 gives 99%, so 100% does not show before the
    // download is complete. Values outside 0 to 1 are clamped.
    EXPECT_EQ(downloadPercentText(0.999), "99%");
    EXPECT_EQ(downloadPercentText(0.42), "42%");
    EXPECT_EQ(downloadPercentText(1.5), "100%");
    EXPECT_EQ(downloadPercentText(-0.2), "0%");

    // A missing sign-in comes before the engine: the local engine gets the sign-in row first and
    // its download row only afterwards.
    EXPECT_EQ(modeStepRow(false, EngineMode::local), ModeStepRow::signIn);
    EXPECT_EQ(modeStepRow(true, EngineMode::local), ModeStepRow::download);
    EXPECT_EQ(modeStepRow(true, EngineMode::server), ModeStepRow::none);
    EXPECT_EQ(modeStepRow(true, EngineMode::byok), ModeStepRow::none);
}

// The fallback to base supplies the name and size to show, but the installed check keeps using the
// stored id. With base installed and "retired-model" stored, the model therefore still counts as
// missing.
TEST(EngineStep, AnUnknownStoredModelIsDescribedAsBaseButTestedByItsOwnId) {
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("retired-model");
    EXPECT_EQ(describedModel(settings.offlineModelId).id, "base");
    const std::set<QString> base{QStringLiteral("base")};
    EXPECT_EQ(localModelFootnote(true, settings, base, {}), "Base · 142 MB download");
    EXPECT_EQ(downloadRowKind(settings, base, {}), DownloadRowKind::required);
}

// At a level of 0.03 the bars stay level although the phase is not zero, so the wobble must not
// show in silence.
TEST(LiveWaveform, IdleBarsStandAtTheMinimumAndTheRowIsCentred) {
    const auto bars = waveformBars(QSizeF(86, 22), 16, 0.03, 1.7);
    ASSERT_EQ(bars.size(), 16u);
    for (const QRectF& bar : bars) {
        // Sharing out the frame would leave (86 - 15 * 5) / 16, about 0.69, for each bar, so the
        // minimum width of 2 applies and the row outgrows its frame.
        EXPECT_DOUBLE_EQ(bar.width(), 2);
        EXPECT_DOUBLE_EQ(bar.height(), 5);
        EXPECT_DOUBLE_EQ(bar.center().y(), 11);
    }
    // 16 bars of 2 with 15 gaps of 5: 107 wide, standing 10.5 out of each side of the 86 frame.
    EXPECT_DOUBLE_EQ(bars.front().left(), -10.5);
    EXPECT_DOUBLE_EQ(bars.back().right(), 96.5);
    EXPECT_DOUBLE_EQ(waveformRowWidth(86, 16), 107);
}

// Recomputes the height of each bar independently. For the middle bar, i = 2, the envelope is 1
// and the wobble about 0.991, which gives about 1.078 * 40 = 43.1: a loud bar may be taller than
// the 40 of its frame.
TEST(LiveWaveform, LoudLevelFollowsTheEnvelopeAndFormula) {
    const double phase = 0;  // reduced motion: no wobble over time, only by bar index
    const auto bars = waveformBars(QSizeF(200, 40), 5, 1.0, phase);
    ASSERT_EQ(bars.size(), 5u);
    EXPECT_DOUBLE_EQ(bars[0].width(), 36);  // (200 - 20) / 5
    for (int i = 0; i < 5; ++i) {
        // Dividing by 4.0 spreads the five bars over half a sine wave, from 0 at the first to 1 in
        // the middle and practically 0 at the last; an integer division would flatten the first
        // four.
        const double envelope = std::sin(i / 4.0 * M_PI);
        const double wobble = std::sin(0.72 * i);
        const double expected = std::max(5.0, (((0.5 * wobble + 0.5) * 0.58 + 0.42) * envelope + 0.08) * 40);
        EXPECT_NEAR(bars[static_cast<std::size_t>(i)].height(), expected, 1e-9) << i;
    }
    // Without an envelope only 0.08 * 40 = 3.2 remains, which is raised to the minimum height of
    // 5.
    EXPECT_EQ(bars[0].height(), 5);  // the ends have no envelope
}

TEST(LiveWaveform, PhaseAndAccessibleValue) {
    // Fixed to UTC so that the phase does not depend on the time zone of the machine. One second
    // past this midnight gives 4.2, and reduced motion holds the phase at 0 whatever the time.
    const QDateTime oneSecondIn(QDate(2001, 1, 1), QTime(0, 0, 1), QTimeZone::utc());
    EXPECT_DOUBLE_EQ(waveformPhase(oneSecondIn, false), 4.2);
    EXPECT_DOUBLE_EQ(waveformPhase(oneSecondIn, true), 0);
    // The limit itself still counts as quiet; sound is reported only above 0.08.
    EXPECT_EQ(waveformAccessibleValue(0.08), "Quiet");
    EXPECT_EQ(waveformAccessibleValue(0.081), "Sound detected");
}

TEST(ShortcutTrial, StatusOutlineAndSuccess) {
    const auto recording = SessionUIState::recording(SessionSource::ptt);
    EXPECT_EQ(shortcutStatus(SessionUIState::idle()), "Ready when you are");
    EXPECT_EQ(shortcutStatus(SessionUIState::preparing(SessionSource::ptt)), "Starting…");
    EXPECT_EQ(shortcutStatus(recording), "Listening… keep holding");
    EXPECT_EQ(shortcutStatus(SessionUIState::finalizing()), "Polishing your words…");
    // An error has no fixed wording: its own message becomes the status.
    EXPECT_EQ(shortcutStatus(SessionUIState::error("No speech detected")), "No speech detected");

    // Recording takes precedence over text in the field or an earlier result. Otherwise either
    // text alone is enough for success, even while the state is an error, and neutral remains when
    // both are empty.
    EXPECT_EQ(practiceBorder(recording, "typed", "done"), PracticeBorder::recording);
    EXPECT_EQ(practiceBorder(SessionUIState::idle(), "", ""), PracticeBorder::neutral);
    EXPECT_EQ(practiceBorder(SessionUIState::idle(), "", "earlier"), PracticeBorder::success);
    EXPECT_EQ(practiceBorder(SessionUIState::error("x"), "typed", ""), PracticeBorder::success);
    EXPECT_EQ(practiceBorderColor(PracticeBorder::recording), PelmTheme::cyan());
    EXPECT_EQ(practiceBorderColor(PracticeBorder::neutral), PelmTheme::hairline());
    EXPECT_EQ(practiceBorderColor(PracticeBorder::success), withOpacity(PelmTheme::success(), 0.65));

    EXPECT_FALSE(trialSucceeded("", ""));
    // Text typed by hand counts as much as a dictated one, so a user whose dictation fails can
    // still pass the trial.
    EXPECT_TRUE(trialSucceeded("by hand", ""));
    EXPECT_TRUE(setupComplete(true, true, true));
    EXPECT_FALSE(setupComplete(true, true, false));
    EXPECT_FALSE(setupComplete(true, false, true));
}

TEST(CompletionTexts, ByNumberOfOpenItems) {
    // With nothing open the text names the key and the last flag is true. The parentheses around
    // the expected value keep the commas in its braces from splitting the macro's arguments.
    EXPECT_EQ(completionTexts(0, "Right Alt"),
              (CompletionTexts{"Pelm is ready", "Hold Right Alt whenever you want to dictate.",
                               "Start dictating", true}));
    // One open item takes the singular, "item remains", and three take the plural. The key is
    // passed in both cases but not mentioned.
    EXPECT_EQ(completionTexts(1, "Right Alt"),
              (CompletionTexts{"Pelm is installed", "1 setup item remains.", "Finish setup", false}));
    EXPECT_EQ(completionTexts(3, "Right Alt"),
              (CompletionTexts{"Pelm is installed", "3 setup items remain.", "Finish setup", false}));
}

}  // namespace
}  // namespace pelm
