// Not a check of pixels: each case renders one state of the whole page (the form unscrolled, at its full
// height) and writes it as build/screenshots/settings-<state>.png.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>

#include "app/design/LightLook.h"
#include "app/recorder/KeyRecorder.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/DarkPalette.h"

namespace pelm::testing {
namespace {

// Rendered under a dark desktop palette: the page keeps its own light look whatever the theme.
class SettingsScreenshots : public SettingsPageTest {
protected:
    DarkApplicationPalette darkDesktop_;

    void SetUp() override {
        SettingsPageTest::SetUp();
        useFusionStyle(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }
    void shoot(const char* state) {
        if (!page) {
            show(1100);
        }
        applyLightLook(page.get());
        QWidget* content = page->findChild<QWidget*>(QStringLiteral("settingsContent"));
        page->resize(1100, content->sizeHint().height() + 4);
        settle();
        const QString folder = QStringLiteral(PELM_SCREENSHOT_DIR);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file =
            folder + QStringLiteral("/settings-") + QString::fromUtf8(state) + QStringLiteral(".png");
        ASSERT_TRUE(page->grab().save(file)) << file.toStdString();
    }
    void setMode(EngineMode mode) {
        StoredEngineSettings settings = fake.engineSettings();
        settings.mode = mode;
        fake.setEngineSettings(settings);
    }
};

TEST_F(SettingsScreenshots, CloudSignedIn) {
    fake.setAudioStorageBytes(12'400'000);
    updater.setCanCheckForUpdates(true);
    shoot("cloud-signed-in");
}

// Signed in while the keyring was gone: the account says the next start will ask again.
TEST_F(SettingsScreenshots, CloudSignedInWithoutTheKeyring) {
    fake.setSignInKept(false);
    shoot("cloud-signed-in-not-kept");
}

TEST_F(SettingsScreenshots, CloudSignedOutWithPermissionsMissing) {
    fake.setIsSignedIn(false);
    fake.setSignedInEmail(std::nullopt);
    fake.setMicPermissionGranted(false);
    fake.setAccessibilityGranted(false);
    fake.setHotkeyConflictWarning(QStringLiteral("Ctrl+Alt+D is already used by a desktop shortcut."));
    shoot("cloud-signed-out");
}

TEST_F(SettingsScreenshots, OnDeviceWithADownloadRunning) {
    setMode(EngineMode::local);
    fake.setInstalledModelIds({QStringLiteral("base"), QStringLiteral("small.en")});
    fake.setDownloadProgress({{QStringLiteral("large-v3-turbo"), 0.42}});
    StoredEngineSettings settings = fake.engineSettings();
    settings.outputMode = DictationOutputMode::translate;
    fake.setEngineSettings(settings);
    shoot("local-downloading");
}

TEST_F(SettingsScreenshots, OnDeviceSignedOut) {
    setMode(EngineMode::local);
    fake.setIsSignedIn(false);
    shoot("local-signed-out");
}

TEST_F(SettingsScreenshots, OwnKeysWithCleanUpOn) {
    setMode(EngineMode::byok);
    fake.setBYOKHasSTTKey(true);
    fake.setValidateSTTResult(
        BYOKValidator::Result::invalid(QStringLiteral("ElevenLabs rejected the key (401)")));
    show();
    page->findChild<QWidget*>(QStringLiteral("sttKeyRow"))
        ->findChild<QAbstractButton*>(QStringLiteral("keyTest"))
        ->click();
    settle();
    shoot("byok-cleanup-on");
}

// A key pasted with a line break inside, refused with the key store's reason, and the push-to-talk
// recorder holding the keyboard focus.
TEST_F(SettingsScreenshots, OwnKeysWithARefusedKeyAndTheRecorderFocused) {
    setMode(EngineMode::byok);
    fakeRecorders = false;
    show();
    auto* row = page->findChild<QWidget*>(QStringLiteral("llmKeyRow"));
    auto* field = row->findChild<QLineEdit*>(QStringLiteral("keyField"));
    field->setText(QStringLiteral("sk-ab\ncd"));
    row->findChild<QAbstractButton*>(QStringLiteral("keySave"))->click();
    settle();
    QApplication::setActiveWindow(page.get());
    page->findChild<QWidget*>(QStringLiteral("pttRow"))->findChild<KeyRecorder*>()->setFocus();
    shoot("byok-key-refused");
}

// The keyboard's focus on the on-device card, and on a picker's option that is not the checked one.
TEST_F(SettingsScreenshots, KeyboardFocusOnAModeCardAndOnAPickerOption) {
    show();
    QApplication::setActiveWindow(page.get());
    page->findChild<QWidget*>(QStringLiteral("modeCard-local"))->setFocus(Qt::TabFocusReason);
    shoot("focus-mode-card");
    auto* response = page->findChild<SegmentedPicker*>(QStringLiteral("pttResponse"));
    response->option(response->checked() == 0 ? 1 : 0)->setFocus(Qt::TabFocusReason);
    shoot("focus-picker-option");
}

TEST_F(SettingsScreenshots, OwnKeysSignedOut) {
    setMode(EngineMode::byok);
    fake.setIsSignedIn(false);
    shoot("byok-signed-out");
}

}  // namespace
}  // namespace pelm::testing
