/*
 * Drives a whole settings page through its named widgets and checks both what it shows and what
 * the fake controller logged. A test usually sets the fake's state, calls show(), acts, and
 * settles so that posted events and deferred deletions have run before it looks again. Since
 * show() empties the call log, a later comparison with the full log covers just what the test
 * caused after the page appeared. Tests about late answers hold the fake's calls and release them
 * at chosen moments.
 */
#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include "app/design/SymbolIcon.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/EventLoop.h"
#include "support/FocusLook.h"

namespace pelm::testing {
namespace {

// A readiness action may be a button or a plain label, so both are read here. A null widget fails
// both casts and gives an empty string, so a missing action shows up as a failed comparison and
// not as a crash.
QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

// ---- Readiness ----

TEST_F(SettingsPageTest, ReadinessShowsOneRowPerIssueInTheControllersOrderWithItsAction) {
    // SetUp() grants both permissions and signs in, so all three have to be taken back to get
    // three rows.
    fake.setMicPermissionGranted(false);
    fake.setAccessibilityGranted(false);
    fake.setIsSignedIn(false);
    show();
    const QStringList names{QStringLiteral("readinessRow-microphone"),
                            QStringLiteral("readinessRow-accessibility"),
                            QStringLiteral("readinessRow-account")};
    const QStringList actions{QStringLiteral("Enable"), QStringLiteral("Open Settings"),
                              QStringLiteral("Sign In")};
    QWidget* previous = nullptr;
    for (int index = 0; index < names.size(); ++index) {
        QWidget* row = one(names[index]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(textOf(row->findChild<QWidget*>(QStringLiteral("readinessAction"))), actions[index]);
        // The detail is compared with the controller's own issue at the same index, which ties the
        // row order to setupIssues() and not just to the names listed above.
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("readinessDetail"))->text(),
                  fake.setupIssues()[index].detail);
        // The first row has nothing above it to compare with; each later one must sit strictly
        // lower than the one before.
        if (previous) {
            EXPECT_LT(previous->y(), row->y());
        }
        previous = row;
    }
    EXPECT_TRUE(visible(QStringLiteral("readinessReady")).isEmpty());
}

TEST_F(SettingsPageTest, ReadinessActionsCallTheControllerAndTheRowLeavesWhenTheIssueIsGone) {
    fake.setMicPermissionGranted(false);
    fake.setAccessibilityGranted(false);
    show();
    // The action is looked up inside its row because both rows have a child with this name, and
    // click() accepts a name only when exactly one visible widget carries it.
    one(QStringLiteral("readinessRow-microphone"))
        ->findChild<QAbstractButton*>(QStringLiteral("readinessAction"))
        ->click();
    settle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("requestMicrophone()")});
    EXPECT_TRUE(visible(QStringLiteral("readinessRow-microphone")).isEmpty());
    one(QStringLiteral("readinessRow-accessibility"))
        ->findChild<QAbstractButton*>(QStringLiteral("readinessAction"))
        ->click();
    settle();
    // The log still holds the microphone request from the first click, so only the last entry is
    // compared here.
    EXPECT_EQ(fake.calls().last(), QStringLiteral("requestAccessibility()"));
    EXPECT_EQ(one<SymbolLabel>(QStringLiteral("readinessReady"))->text(),
              QStringLiteral("Pelm is ready in every app"));
}

TEST_F(SettingsPageTest, EngineAndCredentialIssuesPointBelowInsteadOfAButton) {
    // Local mode with a chosen model that this test never installs brings up the engine row.
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("small");
    fake.setEngineSettings(settings);
    show();
    QWidget* row = one(QStringLiteral("readinessRow-engine"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(textOf(row->findChild<QWidget*>(QStringLiteral("readinessAction"))),
              QStringLiteral("Review below"));
    EXPECT_EQ(taggedSymbol(row->findChild<SymbolLabel*>(QStringLiteral("readinessTitle"))),
              QStringLiteral("arrow.down.circle"));
    // The open page has to follow the new mode without another show(). The row is then looked up
    // afresh, as the old pointer may have been deleted during settle().
    settings.mode = EngineMode::byok;
    fake.setEngineSettings(settings);
    settle();
    row = one(QStringLiteral("readinessRow-credentials"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(textOf(row->findChild<QWidget*>(QStringLiteral("readinessAction"))),
              QStringLiteral("Review below"));
}

// ---- Account ----

TEST_F(SettingsPageTest, AccountShowsTheEmailOrAFallbackAndSignOutTurnsItIntoThePrompt) {
    show();
    EXPECT_EQ(one<QLabel>(QStringLiteral("accountEmail"))->text(), QStringLiteral("ada@example.com"));
    fake.setSignedInEmail(std::nullopt);
    // There is no settle() after the setter, so the label must already have changed when
    // setSignedInEmail() returns.
    EXPECT_EQ(one<QLabel>(QStringLiteral("accountEmail"))->text(), QStringLiteral("Connected Pelm account"));
    EXPECT_TRUE(visible(QStringLiteral("signInNotKept")).isEmpty());
    fake.setSignInKept(false);
    EXPECT_FALSE(visible(QStringLiteral("signInNotKept")).isEmpty()) << "a sign-in the keyring refused";
    click(QStringLiteral("signOutButton"));
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("signOut()")});
    // Signing out has to reach two places: the account section swaps its button, and readiness
    // gains an account row.
    EXPECT_TRUE(visible(QStringLiteral("signOutButton")).isEmpty());
    EXPECT_NE(one(QStringLiteral("signInButton")), nullptr);
    EXPECT_NE(one(QStringLiteral("readinessRow-account")), nullptr);
}

TEST_F(SettingsPageTest, SignInOpensOneWindowModalSheet) {
    fake.setIsSignedIn(false);
    show();
    click(QStringLiteral("signInButton"));
    auto* sheet = page->findChild<QDialog*>(QStringLiteral("signInSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // This is the second way to open the sheet, tried while the first sheet is still up. Window
    // modality blocks user input but not a click() made from code, so the page itself must keep
    // the count at one.
    one(QStringLiteral("readinessRow-account"))
        ->findChild<QAbstractButton*>(QStringLiteral("readinessAction"))
        ->click();
    EXPECT_EQ(page->findChildren<QDialog*>(QStringLiteral("signInSheet")).size(), 1);
    // Closing must also destroy the sheet, or the lookup by name would still find the hidden
    // dialog.
    sheet->reject();
    settle();
    EXPECT_EQ(page->findChild<QDialog*>(QStringLiteral("signInSheet")), nullptr);
}

// ---- Frame ----

TEST_F(SettingsPageTest, MarginFollowsTheWidthOnResize) {
    show(1100);
    // The content is at most 980 wide and the margin is half of the rest: (1100 - 980) / 2 = 60.
    // At 1000 that would be 10, so the minimum of 20 applies, and at 1400 it is 210.
    EXPECT_EQ(page->horizontalMargin(), 60);
    page->resize(1000, 800);
    settle();
    EXPECT_EQ(page->horizontalMargin(), 20);
    page->resize(1400, 800);
    settle();
    EXPECT_EQ(page->horizontalMargin(), 210);
}

TEST_F(SettingsPageTest, SavedAudioSizeIsMeasuredOnEveryShowAndAStaleMeasurementIsDropped) {
    fake.setAudioStorageBytes(5000);
    show();
    EXPECT_EQ(page->audioStorageBytes(), 5000);
    page->hide();
    // A change in the store while the page is hidden is not picked up; the page keeps 5000 until
    // the next show measures again.
    fake.setAudioStorageBytes(7000);
    EXPECT_EQ(page->audioStorageBytes(), 5000);
    page->show();
    settle();
    EXPECT_EQ(page->audioStorageBytes(), 7000);
    // Hidden before the answer arrives: the answer is for an appearance that is over.
    fake.holdCalls();
    // The middle show() starts a measurement that is held, and the second hide() ends that
    // appearance. The total then moves to 9000 before the release, so a late answer carrying it
    // would show as a change from 7000.
    page->hide();
    page->show();
    page->hide();
    fake.setAudioStorageBytes(9000);
    fake.releaseCalls();
    settle();
    EXPECT_EQ(page->audioStorageBytes(), 7000);
}

// ---- Confirmation dialogs ----

struct DialogCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    std::function<void(SettingsPage&)> open;
    QString title;
    QString button;
    QString message;
    // The complete log expected after confirming, in order; cancelling must leave the log empty.
    QStringList callsOnConfirm;
};

class ConfirmationDialogs : public SettingsPageTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ConfirmationDialogs, ConfirmRunsTheOperationAndCancelRunsNothing) {
    const DialogCase& c = GetParam();
    // Both models are installed and "small" is the selected one, so the removal case acts on
    // "base", a model that is not in use.
    StoredEngineSettings settings;
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("small");
    fake.setEngineSettings(settings);
    fake.setInstalledModelIds({QStringLiteral("base"), QStringLiteral("small")});
    show();
    fake.clearCalls();
    // Cancel has to come first: the log is not cleared between rounds, so calls from a confirmed
    // round would make the later check for an empty log fail.
    for (const bool confirm : {false, true}) {
        c.open(*page);
        QMessageBox* box = openDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.title);
        EXPECT_EQ(box->informativeText(), c.message);
        EXPECT_EQ(box->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName))->text(), c.button);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        answerDialog(confirm);
        EXPECT_EQ(fake.calls(), confirm ? c.callsOnConfirm : QStringList{});
        // Either answer must forget the model. In the cases that involve no model this simply
        // stays empty.
        EXPECT_FALSE(page->modelPendingDeletion().has_value());
    }
}

// Deleting audio expects two calls, the deletion and then a new measurement, because the page asks
// the store for the total again.
INSTANTIATE_TEST_SUITE_P(
    SettingsPage, ConfirmationDialogs,
    ::testing::Values(
        DialogCase{
            "reset",
            [](SettingsPage& page) { page.confirmResetShortcuts(); },
            QStringLiteral("Reset every shortcut?"),
            QStringLiteral("Reset Shortcuts"),
            QStringLiteral("This restores the safe Right Alt push-to-talk shortcut and default timing."),
            {QStringLiteral("resetBindings()")}},
        DialogCase{"deleteAudio",
                   [](SettingsPage& page) { page.confirmDeleteSavedAudio(); },
                   QStringLiteral("Delete all saved audio?"),
                   QStringLiteral("Delete Saved Audio"),
                   QStringLiteral("Transcripts remain in History. This cannot be undone."),
                   {QStringLiteral("clearSavedAudio()"), QStringLiteral("audioStorageBytes()")}},
        DialogCase{"removeModel",
                   [](SettingsPage& page) { page.confirmRemoveModel(*WhisperModel::byId(u"base")); },
                   QStringLiteral("Remove Base?"),
                   QStringLiteral("Remove Model"),
                   QStringLiteral("You can download it again later."),
                   {QStringLiteral("deleteModel(base)")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPageTest, DeletingSavedAudioShowsTheStoresNewTotal) {
    fake.setAudioStorageBytes(4096);
    show();
    page->confirmDeleteSavedAudio();
    fake.holdCalls();
    answerDialog(true);
    // Confirming does not set the figure to zero by itself. It stays at 4096 until the deletion
    // has landed and the measurement that follows it has been answered, hence the two releases.
    EXPECT_EQ(page->audioStorageBytes(), 4096);
    fake.releaseCalls();  // clearSavedAudio lands; the fake's store is then empty
    settle();
    fake.releaseCalls();  // the new measurement
    settle();
    EXPECT_EQ(page->audioStorageBytes(), 0);
}

TEST_F(SettingsPageTest, DismissingTheRemoveDialogForgetsTheModelSoTheNextOneIsNamed) {
    show();
    page->confirmRemoveModel(*WhisperModel::byId(u"small"));
    EXPECT_EQ(page->modelPendingDeletion()->id, QStringLiteral("small"));
    // reject() closes the dialog without pressing either button, a different path from the one
    // answerDialog() takes.
    openDialog()->reject();
    settle();
    EXPECT_FALSE(page->modelPendingDeletion().has_value());
    page->confirmRemoveModel(*WhisperModel::byId(u"large-v3-turbo"));
    EXPECT_EQ(openDialog()->text(), QStringLiteral("Remove Large v3 Turbo?"));
    answerDialog(false);
}

// ---- Lifetime ----

TEST_F(SettingsPageTest, DeletingThePageWhileItsCallsAreHeldIsSafe) {
    fake.setAudioStorageBytes(10);
    fake.holdCalls();
    show();  // the size measurement is held
    click(QStringLiteral("signOutButton"));
    page->confirmDeleteSavedAudio();
    answerDialog(true);
    // At least the measurement, the sign-out and the audio deletion are waiting; more are allowed.
    EXPECT_GE(fake.heldCallCount(), 3u);
    // The page goes first, so the released answers arrive with their receiver gone. The second
    // release covers calls queued by the first.
    page.reset();
    fake.releaseCalls();
    settle();
    fake.releaseCalls();
    settle();
    // The sign-out still takes effect in the controller, even though the page that asked for it no
    // longer exists.
    EXPECT_FALSE(fake.isSignedIn());
}

// The keyboard's place among the choices is seen: a focused mode card or picker option looks unlike
// itself unfocused, chosen or not.
TEST_F(SettingsPageTest, AFocusedModeCardOrPickerOptionShowsARing) {
    show();
    // A widget gets keyboard focus only in the active window, and showing the page does not
    // guarantee that it is active.
    QApplication::setActiveWindow(page.get());
    auto* response = one<SegmentedPicker>(QStringLiteral("pttResponse"));
    ASSERT_NE(response, nullptr);
    const QList<QAbstractButton*> choices{one<QAbstractButton>(QStringLiteral("modeCard-server")),
                                          one<QAbstractButton>(QStringLiteral("modeCard-local")),
                                          response->option(0), response->option(1)};
    for (QAbstractButton* choice : choices) {
        ASSERT_NE(choice, nullptr);
        // An empty result is a pass; any other text is printed by the failed comparison, next to
        // the choice's label.
        EXPECT_EQ(testing::unseenFocus(*choice).toStdString(), "") << choice->text().toStdString();
    }
}

}  // namespace
}  // namespace pelm::testing
