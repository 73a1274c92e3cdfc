// Renders every onboarding state the review needs to PNG files under the build folder
// (screenshots/onboarding-<state>.png), on a dark desktop palette so that a leak of the desktop's
// theme would show. Each picture is also checked to be the light page it should be.
#include <functional>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/design/UserDefaults.h"
#include "app/welcome/CompletionOverlay.h"
#include "app/welcome/PrivacySheet.h"
#include "app/welcome/ShortcutStep.h"
#include "app/welcome/WelcomeView.h"
#include "support/DarkPalette.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

// Turns a table of onboarding states into PNG files, one test run per row. A row's stored step and
// its before hook prepare the defaults and the fake controller, then the view is built and shown,
// the after hook acts on it, and the window is grabbed once the event loop has run for a moment.
// The order matters, because the view opens at the step it finds stored when it is made. A privacy
// sheet that is open at the end gets a second picture. The dark palette and reduced motion are set
// around each run, outside the rows.
struct Shot {
    const char* name;
    // The number as the defaults keep it, not a page index: 0 is welcome, 1 permissions, 3 the
    // engine choice and 4 the shortcut trial.
    int storedStep;
    // Runs before the view exists, so it can shape what the view finds when it is built. It may be
    // null.
    std::function<void(FakeUiController&, UserDefaults&)> before;
    // Runs on the shown view, for clicks and focus that need real widgets. It may be null too.
    std::function<void(WelcomeView&, FakeUiController&)> after;
};

// Starts from fresh settings and replaces the fake's whole set, so fields other than the mode and
// the model fall back to their defaults.
void signedIn(FakeUiController& fake, EngineMode mode, const char* model = "base") {
    fake.setIsSignedIn(true);
    StoredEngineSettings settings;
    settings.mode = mode;
    settings.offlineModelId = QString::fromLatin1(model);
    fake.setEngineSettings(settings);
}

// Everything the trial needs: an account with the server engine and both permissions, which leaves
// the completion panel with no open items.
void ready(FakeUiController& fake) {
    signedIn(fake, EngineMode::server);
    fake.setMicPermissionGranted(true);
    fake.setAccessibilityGranted(true);
}

class WelcomeScreenshots : public ::testing::TestWithParam<Shot> {
protected:
    void SetUp() override {
        dark_.emplace();
        // With reduced motion the completion panel is in place at once and the welcome demo stands
        // still, so a picture doesn't depend on the moment of the grab. It must be set before the
        // view is made.
        qputenv("PELM_REDUCE_MOTION", "1");
        // QImage::save does not create missing folders.
        QDir().mkpath(QStringLiteral(PELM_SCREENSHOT_DIR));
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it is removed here along with the palette;
        // otherwise later tests in the same program would inherit it.
        dark_.reset();
        qunsetenv("PELM_REDUCE_MOTION");
    }
    static void save(const QImage& image, const QString& name) {
        const QString path =
            QStringLiteral(PELM_SCREENSHOT_DIR "/onboarding-") + name + QStringLiteral(".png");
        // A failed ASSERT returns from save() alone, not from the test, so a sheet's picture is
        // still tried after the page's has failed.
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // A light page (under the completion panel's scrim, still pale), never the dark desktop.
        EXPECT_GT(image.pixelColor(4, 4).lightness(), 150) << path.toStdString();
    }
    std::optional<testing::DarkApplicationPalette> dark_;
};

TEST_P(WelcomeScreenshots, Renders) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    FakeUiController fake;
    defaults.setInteger(UserDefaults::onboardingProgressStep, GetParam().storedStep);
    // Calling an empty std::function throws, so the null hooks in the table need this check and
    // the one below.
    if (GetParam().before) {
        GetParam().before(fake, defaults);
    }
    // Declared after the defaults and the fake, which it uses by reference, so it is destroyed
    // before them.
    auto view = std::make_unique<WelcomeView>(fake, defaults, [] {});
    view->resize(980, 700);
    view->show();
    if (GetParam().after) {
        GetParam().after(*view, fake);
    }
    testing::runFor(std::chrono::milliseconds(250));  // the level meter settles in 0.12 s
    save(view->grab().toImage(), QString::fromLatin1(GetParam().name));
    // States without a sheet find null here and write one file. The privacy state writes
    // onboarding-privacy.png and onboarding-privacy-sheet.png.
    if (auto* sheet = view->findChild<PrivacySheet*>()) {
        save(sheet->grab().toImage(), QString::fromLatin1(GetParam().name) + QStringLiteral("-sheet"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, WelcomeScreenshots,
    ::testing::Values(
        Shot{"welcome", 0, nullptr, nullptr},
        Shot{"permissions", 1,
             [](FakeUiController& fake, UserDefaults& defaults) {
                 // The flag set here is what the controller already knows; setSystemPermissions
                 // below sets what the system answers when it is asked.
                 fake.setMicPermissionGranted(true);
                 defaults.setBoolean(UserDefaults::onboardingSkippedAccessibility, true);
                 fake.setSystemPermissions(true, false);
             },
             [](WelcomeView& view, FakeUiController&) {
                 // The system denies accessibility, so the request leaves the card unanswered and
                 // brings up its "Check again" button.
                 view.findChild<QWidget*>(QStringLiteral("accessibilityCard"))
                     ->findChild<QPushButton*>(QStringLiteral("request"))
                     ->click();
             }},
        Shot{"mode-signed-out", 3, nullptr, nullptr},
        Shot{"mode-cloud", 3,
             [](FakeUiController& fake, UserDefaults&) { signedIn(fake, EngineMode::server); }, nullptr},
        Shot{"mode-cloud-local-focused", 3,
             [](FakeUiController& fake, UserDefaults&) { signedIn(fake, EngineMode::server); },
             [](WelcomeView& view, FakeUiController&) {
                 // A widget has the keyboard focus only in the active window, so without this the
                 // focus ring would be missing from the picture.
                 QApplication::setActiveWindow(&view);
                 view.findChild<QWidget*>(QStringLiteral("localCard"))->setFocus(Qt::TabFocusReason);
             }},
        Shot{"mode-local-download", 3,
             [](FakeUiController& fake, UserDefaults&) { signedIn(fake, EngineMode::local); }, nullptr},
        Shot{"mode-local-progress", 3,
             [](FakeUiController& fake, UserDefaults&) {
                 signedIn(fake, EngineMode::local);
                 // Progress is keyed by model id, and "base" is the model signedIn() selects by
                 // default.
                 fake.setDownloadProgress({{QStringLiteral("base"), 0.42}});
             },
             nullptr},
        Shot{"mode-local-ready", 3,
             [](FakeUiController& fake, UserDefaults&) {
                 signedIn(fake, EngineMode::local);
                 fake.setInstalledModelIds({QStringLiteral("base")});
             },
             nullptr},
        Shot{"shortcut-ready", 4, [](FakeUiController& fake, UserDefaults&) { ready(fake); }, nullptr},
        Shot{"shortcut-recording", 4,
             [](FakeUiController& fake, UserDefaults&) {
                 ready(fake);
                 fake.setUiState(SessionUIState::recording(SessionSource::ptt));
                 fake.setAmplitude(0.6f);
                 fake.setInterimText(QStringLiteral("Describe what I’m working"));
             },
             nullptr},
        Shot{"shortcut-works", 4,
             [](FakeUiController& fake, UserDefaults&) {
                 ready(fake);
                 fake.setFinalText(QStringLiteral("I’m building the onboarding."));
             },
             [](WelcomeView& view, FakeUiController&) {
                 // Nothing injects text in this test, so the final text is also put into the
                 // editor by hand.
                 qobject_cast<ShortcutStep*>(view.currentStepWidget())
                     ->practiceEditor()
                     ->setPlainText(QStringLiteral("I’m building the onboarding."));
             }},
        Shot{"shortcut-conflict-recorder", 4,
             [](FakeUiController& fake, UserDefaults&) {
                 ready(fake);
                 StoredBindings bindings;
                 bindings.pttKeycode = 58;
                 fake.setBindings(bindings);
             },
             [](WelcomeView& view, FakeUiController&) {
                 view.findChild<QPushButton*>(QStringLiteral("changeShortcut"))->click();
             }},
        Shot{"shortcut-setup-missing", 4,
             [](FakeUiController& fake, UserDefaults&) { fake.setMicPermissionGranted(false); }, nullptr},
        Shot{"completion-ready", 4, [](FakeUiController& fake, UserDefaults&) { ready(fake); },
             [](WelcomeView& view, FakeUiController&) {
                 // On the last step advance() opens the completion panel instead of moving to
                 // another step.
                 view.advance();
             }},
        Shot{"completion-ready-no-tray", 4, [](FakeUiController& fake, UserDefaults&) { ready(fake); },
             [](WelcomeView& view, FakeUiController&) {
                 // Set before the panel opens, so that the panel is made with the wording for a
                 // desktop without a tray.
                 view.setSystemTrayAvailable(false);
                 view.advance();
             }},
        Shot{"completion-items", 4, nullptr,
             [](WelcomeView& view, FakeUiController&) {
                 view.advance();
             }},
        Shot{"privacy", 0, nullptr,
             [](WelcomeView& view, FakeUiController&) {
                 view.showPrivacy();
             }}),
    [](const ::testing::TestParamInfo<Shot>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "mode-cloud"
        // becomes "mode_cloud" here while the PNG keeps its hyphens.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace pelm
