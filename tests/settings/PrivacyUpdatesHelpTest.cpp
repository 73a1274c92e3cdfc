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
    StoredEngineSettings settings = fake.engineSettings();
    settings.saveAudioRecordings = true;
    fake.setEngineSettings(settings);
    EXPECT_TRUE(toggle->isChecked());
}

TEST_F(PrivacyUpdatesHelpTest, SavedSizeUsesTheUsersNumberFormatAndDeleteNeedsSomethingToDelete) {
    const QLocale saved;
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
    defaults().setValue(DefaultsKey::hasSeenWelcome, true);
    defaults().setValue(DefaultsKey::onboardingProgressStep, 3);
    defaults().setValue(DefaultsKey::onboardingSkippedMicrophone, true);
    show();
    QStringList written;
    QObject::connect(&defaults(), &UserDefaults::changed, page.get(), [&](const QString& key) {
        written.append(key);
        // As the window root does: the onboarding replaces the dashboard and this page.
        if (key == DefaultsKey::hasSeenWelcome && !defaults().boolValue(key, true)) {
            page->deleteLater();
        }
    });
    click(QStringLiteral("replayOnboarding"));
    settle();
    EXPECT_EQ(written, (QStringList{DefaultsKey::onboardingProgressStep, DefaultsKey::hasSeenWelcome}));
    EXPECT_EQ(defaults().intValue(DefaultsKey::onboardingProgressStep, -1), 0);
    EXPECT_FALSE(defaults().boolValue(DefaultsKey::hasSeenWelcome, true));
    EXPECT_TRUE(defaults().boolValue(DefaultsKey::onboardingSkippedMicrophone, false));
    page.release();  // deleted by the root
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(PrivacyUpdatesHelpTest, ResetAsksFirstAndDismissingChangesNoBinding) {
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

TEST(UserDefaultsTest, MissingKeysGiveTheCallersDefaultAndWritesAreAnnounced) {
    QTemporaryDir dir;
    UserDefaults defaults(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat));
    EXPECT_FALSE(defaults.boolValue(DefaultsKey::hasSeenWelcome, false));
    EXPECT_EQ(defaults.intValue(DefaultsKey::onboardingProgressStep, 0), 0);
    QStringList changed;
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { changed.append(key); });
    defaults.setValue(DefaultsKey::onboardingProgressStep, 4);
    EXPECT_EQ(defaults.intValue(DefaultsKey::onboardingProgressStep, 0), 4);
    EXPECT_EQ(changed, QStringList{DefaultsKey::onboardingProgressStep});
    UserDefaults reread(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat));
    EXPECT_EQ(reread.intValue(DefaultsKey::onboardingProgressStep, 0), 4);
}

}  // namespace
}  // namespace pelm::testing
