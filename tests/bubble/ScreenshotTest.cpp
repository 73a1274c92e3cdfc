// Pictures of every bubble state as the screen shows it, without and with a compositing manager, and of
// the tray menu, drawn on the real X server, for review by eye. They land in the build folder's
// "screenshots" directory; nothing is compared with them.
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/linux/X11BubblePanelPlatform.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/controller/fake/FakeUpdater.h"
#include "app/tray/TrayMenu.h"
#include "bubble/ScreenSupport.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

QString screenshotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(PELM_SCREENSHOT_DIR));
    return QStringLiteral(PELM_SCREENSHOT_DIR "/%1.png").arg(name);
}

// The screen around the panel as the X server shows it, over a light desktop window, enlarged twice
// pixel for pixel: whatever the server draws for the clear parts (black where nothing blends them) shows.
QImage onScreen(const QWidget& panel) {
    constexpr int kMargin = 16;
    return testing::grabScreen()
        .copy(panel.geometry().adjusted(-kMargin, -kMargin, kMargin, kMargin))
        .scaled(2 * (panel.size() + QSize(2 * kMargin, 2 * kMargin)), Qt::IgnoreAspectRatio,
                Qt::FastTransformation);
}

// Every state of the bubble on the screen, saved as "bubble-<state><suffix>.png".
void shootEveryState(const QString& suffix) {
    testing::Backdrop desktop;
    FakeUiController fake;
    X11DesktopWindows windows;
    X11BubblePanelPlatform platform(windows);
    QTemporaryDir folder;
    // A fixed meter time, so that each picture shows the same wave.
    BubbleWindowController bubble(fake, platform, SteadyClock::instance(),
                                  TraceFile(folder.path().toStdString(), "pelm-bubble.log"),
                                  [] { return 0.35; });
    StoredEngineSettings translate;
    translate.outputMode = DictationOutputMode::translate;
    struct Shot {
        const char* name;
        SessionUIState state;
        bool translating;
        bool live;
        float level;
    };
    const Shot shots[] = {
        {"bubble-preparing", SessionUIState::preparing(SessionSource::ptt), false, false, 0},
        {"bubble-recording-level", SessionUIState::recording(SessionSource::ptt), false, true, 0.12f},
        {"bubble-recording-silent", SessionUIState::recording(SessionSource::ptt), false, false, 0},
        {"bubble-translating", SessionUIState::recording(SessionSource::handsFree), true, true, 0.06f},
        {"bubble-finalizing", SessionUIState::finalizing(), false, false, 0},
        {"bubble-finalizing-translating", SessionUIState::finalizing(), true, false, 0},
        {"bubble-error-long",
         SessionUIState::error(
             QStringLiteral("Mic unavailable — is another app using it? Close it and try again in a moment")),
         true, false, 0},
        // Back at idle the panel is hidden: the picture shows the desktop alone.
        {"bubble-idle", SessionUIState::idle(), false, false, 0},
    };
    qputenv("PELM_REDUCE_MOTION", "1");
    for (const Shot& shot : shots) {
        fake.setEngineSettings(shot.translating ? translate : StoredEngineSettings{});
        fake.setMicLive(shot.live);
        fake.setAmplitude(shot.level);
        fake.setUiState(shot.state);
        runUntil([&] { return bubble.panel()->isVisible() == !shot.state.isIdle(); }, 20s);
        if (!shot.state.isIdle()) {
            runUntil([&] { return bubble.panel()->windowHandle()->isExposed(); }, 20s);
        }
        testing::runFor(300ms);
        EXPECT_TRUE(onScreen(*bubble.panel()).save(screenshotPath(QString::fromLatin1(shot.name) + suffix)));
    }
    qunsetenv("PELM_REDUCE_MOTION");
}

TEST(Screenshots, EveryBubbleStateWithoutACompositingManager) {
    ASSERT_FALSE(testing::compositingManagerRuns());
    shootEveryState(QString());
}

TEST(Screenshots, EveryBubbleStateWithACompositingManager) {
    testing::Compositor compositor;
    ASSERT_TRUE(compositor.running());
    shootEveryState(QStringLiteral("-composited"));
}

TEST(Screenshots, TheTrayMenu) {
    FakeUiController fake;
    FakeUpdater updater;
    updater.setCanCheckForUpdates(true);
    StoredEngineSettings settings;
    settings.outputMode = DictationOutputMode::translate;
    settings.translationLanguageCode = QStringLiteral("fr");
    fake.setEngineSettings(settings);
    fake.setUiState(SessionUIState::recording(SessionSource::handsFree));
    TrayMenu tray(fake, updater);

    QMenu* menu = tray.menu();
    menu->popup(QPoint(40, 40));
    runUntil([&] { return menu->windowHandle() != nullptr && menu->windowHandle()->isExposed(); }, 20s);
    testing::runFor(200ms);
    EXPECT_TRUE(menu->grab().save(screenshotPath(QStringLiteral("tray-menu"))));

    auto* output = menu->findChild<QMenu*>(QStringLiteral("output"));
    output->popup(QPoint(40 + menu->width(), 40));
    runUntil([&] { return output->windowHandle() != nullptr && output->windowHandle()->isExposed(); }, 20s);
    EXPECT_TRUE(output->grab().save(screenshotPath(QStringLiteral("tray-menu-output"))));
    auto* languages = menu->findChild<QMenu*>(QStringLiteral("translateTo"));
    languages->popup(QPoint(40 + menu->width() + output->width(), 40));
    runUntil([&] { return languages->windowHandle() != nullptr && languages->windowHandle()->isExposed(); },
             20s);
    EXPECT_TRUE(languages->grab().save(screenshotPath(QStringLiteral("tray-menu-languages"))));
    languages->close();
    output->close();
    menu->close();

    fake.setUiState(SessionUIState::idle());
    menu->popup(QPoint(40, 40));
    runUntil([&] { return menu->windowHandle()->isExposed(); }, 20s);
    testing::runFor(200ms);
    EXPECT_TRUE(menu->grab().save(screenshotPath(QStringLiteral("tray-menu-idle"))));
    menu->close();
}

}  // namespace
}  // namespace pelm
