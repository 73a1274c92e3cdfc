/*
 * Checks the privacy, update and help rows of the Settings page: saved audio, the updater,
 * replaying the onboarding and resetting the shortcuts. The tests prepare the fake controller, the
 * updater or the stored defaults, show the page, click, and then read back both the widgets and
 * the stored state. Deleting audio and resetting shortcuts go through a dialog, which the tests
 * answer with answerDialog().
 */
#include <QCheckBox>
#include <QLocale>

#include "app/design/SymbolIcon.h"
#include "settings/SettingsFixture.h"

namespace pelm::testing {
namespace {

using PrivacyUpdatesHelpTest = SettingsPageTest;

TEST_F(PrivacyUpdatesHelpTest, SaveAudioToggleFollowsTheControllerAndHandsItTheNewValue) {
    show();
    auto* toggle = one<QCheckBox>(QStringLiteral("saveAudioToggle"));
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    settle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("setSaveAudioRecordings(false)")});
    EXPECT_FALSE(toggle->isChecked());
    // The second half changes the setting from the controller's side, with no click and no
    // settle(), and the box has to follow at once.
    StoredEngineSettings settings = fake.engineSettings();
    settings.saveAudioRecordings = true;
    fake.setEngineSettings(settings);
    EXPECT_TRUE(toggle->isChecked());
}

TEST_F(PrivacyUpdatesHelpTest, SavedSizeUsesTheUsersNumberFormatAndDeleteNeedsSomethingToDelete) {
    const QLocale saved;
    // The default locale is process-wide, so the old one is kept in saved and put back at the end.
    // It is set before show(), and 4,100,000 bytes in SI units then read 4,1 MB with a decimal
    // comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    fake.setAudioStorageBytes(4'100'000);
    show();
    EXPECT_EQ(one<QLabel>(QStringLiteral("savedAudioSize"))->text(), QStringLiteral("4,1 MB"));
    EXPECT_TRUE(one(QStringLiteral("deleteSavedAudio"))->isEnabled());
    click(QStringLiteral("deleteSavedAudio"));
    ASSERT_NE(openDialog(), nullptr);
    answerDialog(true);
    EXPECT_EQ(one<QLabel>(QStringLiteral("savedAudioSize"))->text(),
              QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
    EXPECT_FALSE(one(QStringLiteral("deleteSavedAudio"))->isEnabled());
    QLocale::setDefault(saved);
}

TEST_F(PrivacyUpdatesHelpTest, VersionAndUpdaterControls) {
    show();
    EXPECT_EQ(one<QLabel>(QStringLiteral("appVersion"))->text(), QStringLiteral("1.4 (57)"));
    auto* check = one<QAbstractButton>(QStringLiteral("checkForUpdates"));
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
    EXPECT_EQ(taggedSymbol(check), QStringLiteral("arrow.down.circle"));
    EXPECT_FALSE(check->isEnabled());
    auto* automatic = one<QCheckBox>(QStringLiteral("autoCheckToggle"));
    EXPECT_TRUE(automatic->isEnabled());  // usable while no check can start
    automatic->click();
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(check->isEnabled());
    check->click();
    EXPECT_EQ(updater.checkCount(), 1);
    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(check->isEnabled());
}

TEST_F(PrivacyUpdatesHelpTest, ReplayWritesTheStepThenTheFlagAndSurvivesTheRootReplacingThePage) {
    defaults().setBoolean(UserDefaults::hasSeenWelcome, true);
    defaults().setInteger(UserDefaults::onboardingProgressStep, 3);
    defaults().setBoolean(UserDefaults::onboardingSkippedMicrophone, true);
    show();
    QStringList written;
    QObject::connect(&defaults(), &UserDefaults::changed, page.get(), [&](const QString& key) {
        written.append(key);
        // As the window root does: the onboarding replaces the dashboard and this page.
        if (key == UserDefaults::hasSeenWelcome && !defaults().boolean(key, true)) {
            page->deleteLater();
        }
    });
    click(QStringLiteral("replayOnboarding"));
    settle();
    // The step has to be reset first: clearing hasSeenWelcome makes the listener schedule the
    // page's deletion, and the onboarding that takes over should find step 0, not 3. The
    // skipped-microphone flag is left as it was.
    EXPECT_EQ(written, (QStringList{UserDefaults::onboardingProgressStep, UserDefaults::hasSeenWelcome}));
    EXPECT_EQ(defaults().integer(UserDefaults::onboardingProgressStep, -1), 0);
    EXPECT_FALSE(defaults().boolean(UserDefaults::hasSeenWelcome, true));
    EXPECT_TRUE(defaults().boolean(UserDefaults::onboardingSkippedMicrophone, false));
    // settle() has already run the deferred deletion; keeping ownership here would delete the page
    // a second time.
    page.release();  // deleted by the root
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(PrivacyUpdatesHelpTest, ResetAsksFirstAndDismissingChangesNoBinding) {
    // Differs from the defaults, so the test can tell a dismissed dialog, which keeps this
    // combination, from a confirmed one, which restores the defaults.
    StoredBindings custom;
    custom.comboKeycode = 31;
    fake.setBindings(custom);
    show();
    click(QStringLiteral("resetShortcuts"));
    ASSERT_NE(openDialog(), nullptr);
    answerDialog(false);
    EXPECT_EQ(fake.bindings(), custom);
    click(QStringLiteral("resetShortcuts"));
    answerDialog(true);
    EXPECT_EQ(fake.bindings(), StoredBindings::defaults());
}

}  // namespace
}  // namespace pelm::testing
