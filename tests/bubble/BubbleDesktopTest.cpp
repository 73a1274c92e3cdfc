// The bubble's window on a real X server: its window-manager properties, that it never takes the focus,
// that only the pill takes the pointer, and that its trace does not follow a planted link.
#include <filesystem>
#include <fstream>

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/linux/X11BubblePanelPlatform.h"
#include "app/controller/fake/FakeUiController.h"
#include "bubble/DesktopSupport.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

// A plain window that counts the presses it gets.
class PressTarget : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

class BubbleDesktop : public ::testing::Test {
protected:
    BubbleDesktop() : platform(windows) {}

    void makeBubble() {
        bubble = std::make_unique<BubbleWindowController>(
            fake, platform, SteadyClock::instance(),
            TraceFile(folder.path().toStdString(), "pelm-bubble.log"));
    }
    // Shows the bubble and waits until the X server shows it.
    void showRecording() {
        fake.setUiState(SessionUIState::recording(SessionSource::ptt));
        runUntil(
            [&] {
                return bubble->panel()->windowHandle() != nullptr &&
                       bubble->panel()->windowHandle()->isExposed();
            },
            20s);
    }
    QString panelProperties() {
        return testing::runTool(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), QString::number(bubble->panel()->winId())});
    }

    QTemporaryDir folder;
    FakeUiController fake;
    X11DesktopWindows windows;
    X11BubblePanelPlatform platform;
    std::unique_ptr<BubbleWindowController> bubble;
};

TEST_F(BubbleDesktop, ThePanelAsksToFloatAndNeverForTheFocus) {
    makeBubble();
    showRecording();
    const QString properties = panelProperties();
    EXPECT_TRUE(
        properties.contains(QStringLiteral("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, _NET_WM_STATE_STICKY, "
                                           "_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains(QStringLiteral("Client accepts input or input focus: False")))
        << properties.toStdString();
}

TEST_F(BubbleDesktop, TheWindowManagerKeepsThePanelAboveOnEveryWorkspaceAndOffTaskbarAndPager) {
    testing::WindowManager manager;
    ASSERT_TRUE(manager.running());
    makeBubble();
    // Shown, hidden and shown again: a window manager drops the states of a hidden window, and they must
    // come back. (Openbox keeps "every workspace" as the desktop number alone; it has no use for STICKY,
    // which is about scrolling viewports.)
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        showRecording();
        runUntil([&] { return panelProperties().contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")); }, 20s);
        const QString properties = panelProperties();
        for (const char* state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
            EXPECT_TRUE(properties.contains(QLatin1String(state))) << state << "\n"
                                                                   << properties.toStdString();
        }
        EXPECT_TRUE(properties.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295")))
            << properties.toStdString();
        EXPECT_TRUE(properties.contains(QStringLiteral("Client accepts input or input focus: False")))
            << properties.toStdString();
        EXPECT_TRUE(platform.isOnActiveWorkspace(*bubble->panel()));
        fake.setUiState(SessionUIState::idle());
        // Withdrawn: the window manager takes the states away.
        runUntil([&] { return !panelProperties().contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")); },
                 20s);
    }
}

TEST_F(BubbleDesktop, ShowingOrClickingTheBubbleLeavesTheActiveWindowAlone) {
    testing::WindowManager manager;
    ASSERT_TRUE(manager.running());
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("the user's window"));
    editor.resize(400, 300);
    editor.show();
    editor.activateWindow();
    const auto editorWindow = static_cast<unsigned long>(editor.winId());
    runUntil([&] { return testing::activeWindow() == editorWindow; }, 20s);

    makeBubble();
    showRecording();
    fake.setUiState(SessionUIState::error(QStringLiteral("Mic unavailable — is another app using it?")));
    // Managed (the window manager has done what it does on a map), then a margin for a focus change.
    runUntil([&] { return panelProperties().contains(QStringLiteral("_NET_FRAME_EXTENTS")); }, 20s);
    testing::runFor(300ms);
    EXPECT_EQ(testing::activeWindow(), editorWindow);

    const QRect pill = bubble->view()->pillRect().translated(bubble->panel()->geometry().topLeft());
    int releases = 0;
    QObject::connect(bubble->panel(), &BubblePanel::released, [&] { ++releases; });
    testing::clickAt(pill.center().x(), pill.center().y());
    runUntil([&] { return releases == 1; }, 20s);
    testing::runFor(300ms);
    EXPECT_EQ(testing::activeWindow(), editorWindow);
    EXPECT_EQ(QGuiApplication::focusWindow(), editor.windowHandle());
}

TEST_F(BubbleDesktop, AClickBesideThePillReachesTheWindowBelow) {
    makeBubble();
    PressTarget below;
    below.setWindowTitle(QStringLiteral("below"));
    showRecording();
    const QRect panel = bubble->panel()->geometry();
    below.setGeometry(panel.adjusted(-50, -50, 50, 50));
    below.show();
    runUntil([&] { return below.windowHandle()->isExposed(); }, 20s);
    bubble->panel()->raise();
    testing::runFor(200ms);

    const QRect pill = bubble->view()->pillRect().translated(panel.topLeft());
    // Inside the bubble's window, on its clear part.
    testing::clickAt(panel.left() + 20, panel.top() + 10);
    runUntil([&] { return below.presses == 1; }, 20s);
    // On the pill itself: the bubble takes the press and the release, the window below gets nothing.
    int releases = 0;
    QObject::connect(bubble->panel(), &BubblePanel::released, [&] { ++releases; });
    testing::clickAt(pill.center().x(), pill.center().y());
    runUntil([&] { return releases == 1; }, 20s);
    testing::runFor(300ms);
    EXPECT_EQ(below.presses, 1);
}

TEST_F(BubbleDesktop, TheTraceDoesNotFollowALinkPlantedAtItsPath) {
    const std::filesystem::path victim = std::filesystem::path(folder.path().toStdString()) / "victim";
    { std::ofstream(victim) << "keep me\n"; }
    std::filesystem::create_symlink(victim,
                                    std::filesystem::path(folder.path().toStdString()) / "pelm-bubble.log");
    makeBubble();
    showRecording();
    testing::runFor(200ms);
    std::ifstream in(victim);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me\n");
    EXPECT_TRUE(bubble->panel()->isVisible());
}

}  // namespace
}  // namespace pelm
