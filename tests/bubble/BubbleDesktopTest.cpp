// The bubble's window on a real X server: its window-manager properties, that it never takes the focus,
// that only the pill takes the pointer, that only the pill is drawn with or without a compositing
// manager, that a screen reader hears its state and its errors, and that its trace does not follow a
// planted link.
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/linux/X11BubblePanelPlatform.h"
#include "app/controller/fake/FakeUiController.h"
#include "bubble/DesktopSupport.h"
#include "bubble/ScreenSupport.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"
#include "support/SpokenNotifications.h"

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

// A screen-reader user dictating into another application's field: the bubble says each state as a status
// does, and each state worth hearing (listening, finishing, an error's whole message, wider than the pill
// shows it) as a notification that appears, which a screen reader speaks, while the keyboard stays in the
// user's field.
TEST_F(BubbleDesktop, AScreenReaderHearsTheStateAndEachErrorWhileTheFocusStaysInTheUsersField) {
    testing::AccessibilityBus bus;
    ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    testing::WindowManager manager;
    ASSERT_TRUE(manager.running());
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("the user's window"));
    auto* column = new QVBoxLayout(&editor);
    auto* field = new QLineEdit(&editor);
    auto* otherField = new QLineEdit(&editor);
    column->addWidget(field);
    column->addWidget(otherField);
    editor.resize(400, 300);
    editor.show();
    editor.activateWindow();
    const auto editorWindow = static_cast<unsigned long>(editor.winId());
    runUntil([&] { return testing::activeWindow() == editorWindow && editor.isActiveWindow(); }, 20s);

    makeBubble();
    const auto moveFocus = [&] {
        (field->hasFocus() ? otherField : field)->setFocus(Qt::TabFocusReason);
    };
    testing::FocusEvents focus(bus, moveFocus);
    testing::StateChanges states(bus, moveFocus);
    testing::PropertyChanges names(bus, [&] {
        field->setAccessibleName(field->accessibleName().isEmpty() ? QStringLiteral("Notes") : QString());
    });
    field->setFocus(Qt::TabFocusReason);
    runUntil([&] { return field->hasFocus(); }, 10s);
    testing::runFor(100ms);
    focus.clear();

    const QString viewPath = testing::AccessibilityBus::pathOf(bubble->view());
    const QString noKey = QStringLiteral(
        "Add your ElevenLabs key in Settings, under Own keys, to dictate with your own speech-to-text "
        "provider.");
    ASSERT_NE(BubbleView::shownErrorMessage(noKey), noKey) << "the pill shows it cut";
    const QString micLost = QStringLiteral("Mic unavailable — is another app using it?");
    const struct {
        SessionUIState state;
        QString said;
        bool spoken;  // a notification that appears: the moment's states are quiet
    } rounds[] = {
        {SessionUIState::preparing(SessionSource::ptt), QStringLiteral("Pelm: Starting\u2026"), false},
        {SessionUIState::recording(SessionSource::ptt), QStringLiteral("Pelm: Listening"), true},
        {SessionUIState::finalizing(), QStringLiteral("Pelm: Finishing your transcript"), true},
        {SessionUIState::error(noKey), QStringLiteral("Pelm: ") + noKey, true},
        {SessionUIState::error(micLost), QStringLiteral("Pelm: ") + micLost, true},
        {SessionUIState::recording(SessionSource::handsFree), QStringLiteral("Pelm: Listening"), true},
    };
    // Each text is an object of its own, named before it appears and never renamed: a screen reader that
    // comes to an appearance late reads that text, not a newer one.
    std::vector<std::pair<QString, QString>> heard;  // each notification's path and what it said
    for (const auto& round : rounds) {
        SCOPED_TRACE(describe(round.state).toStdString());
        names.clear();
        states.clear();
        fake.setUiState(round.state);
        runUntil([&] { return names.of(QStringLiteral("accessible-name")).contains(viewPath); }, 20s);
        const testing::AccessibleNode view = bus.node(viewPath);
        EXPECT_EQ(view.role, QStringLiteral("status bar"));
        EXPECT_EQ(view.name, round.said);
        EXPECT_FALSE(view.focusable);
        QWidget* shown = testing::shownNotification(*bubble->view());
        const QString notificationPath =
            shown != nullptr ? testing::AccessibilityBus::pathOf(shown) : QString();
        // A notification that appeared: `path`, or any.
        const auto appeared = [&](const QString& path) {
            for (const testing::StateChange& change : states.of(QStringLiteral("showing"))) {
                const bool matches = path.isEmpty() ? bus.node(change.path).role ==
                                                          QString::fromLatin1(testing::kNotificationRoleName)
                                                    : change.path == path;
                if (change.set && matches) {
                    return true;
                }
            }
            return false;
        };
        if (round.spoken) {
            ASSERT_NE(shown, nullptr) << "no notification";
            EXPECT_NO_THROW(runUntil([&] { return appeared(notificationPath); }, 20s))
                << "the notification was not heard appearing";
            const testing::AccessibleNode notification = bus.node(notificationPath);
            EXPECT_EQ(notification.role, QString::fromLatin1(testing::kNotificationRoleName));
            EXPECT_EQ(notification.name, round.said);
            EXPECT_FALSE(notification.focusable);
            heard.emplace_back(notificationPath, round.said);
        } else {
            testing::runFor(300ms);
            EXPECT_EQ(shown, nullptr);
            EXPECT_FALSE(appeared(QString()));
        }
    }
    for (const auto& [path, said] : heard) {
        EXPECT_EQ(bus.node(path).name, said) << "a notification that appeared was renamed";
    }
    testing::runFor(300ms);
    EXPECT_EQ(focus.paths(), QStringList()) << "nothing took the focus";
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(testing::activeWindow(), editorWindow);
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

// What the screen shows of the bubble, against the desktop below it.
class BubbleOnScreen : public BubbleDesktop {
protected:
    void SetUp() override { ASSERT_FALSE(testing::compositingManagerRuns()); }

    // Shows `state` and waits until the screen shows the pill at its final size, cut out or blended
    // (the corners of the panel show the desktop).
    void showOnScreen(const SessionUIState& state) {
        fake.setUiState(state);
        runUntil(
            [&] {
                return bubble->panel()->windowHandle() != nullptr &&
                       bubble->panel()->windowHandle()->isExposed();
            },
            20s);
        try {
            runUntil([&] { return looksRight(testing::grabScreen()); }, 5s);
        } catch (const testing::WaitTimedOut&) {
        }
    }
    // The screen at these points: the panel's clear parts (its corners and, where the pill's own shadow
    // does not fall on them because nothing blends, the corner of the pill's bounding box and beside the
    // pill) show the desktop; the pill's body is dark.
    std::string wrongPoints(const QImage& screen) const {
        const bool blended = testing::compositingManagerRuns();
        const QRect panel = bubble->panel()->geometry();
        const QRect pill = bubble->view()->pillRect().translated(panel.topLeft());
        QStringList wrong;
        auto expect = [&](const char* where, QPoint at, bool desktop) {
            const QColor colour = screen.pixelColor(at);
            const bool isDesktop = colour == testing::Backdrop::kColour;
            const bool isDark = colour.lightness() < 90;
            if (desktop ? !isDesktop : !isDark) {
                wrong << QStringLiteral("%1 (%2, %3) is %4")
                             .arg(QLatin1String(where))
                             .arg(at.x())
                             .arg(at.y())
                             .arg(colour.name());
            }
        };
        expect("the panel's corner", panel.topLeft() + QPoint(2, 2), true);
        expect("the panel's other corner", panel.bottomRight() - QPoint(2, 2), true);
        if (!blended) {
            expect("the corner of the pill's box", pill.topLeft(), true);
            expect("beside the pill", QPoint(pill.right() + 4, pill.center().y()), true);
        }
        expect("the pill's body", QPoint(pill.left() + pill.height() / 2, pill.center().y() + 4), false);
        expect("the pill's end", QPoint(pill.right() - pill.height() / 2, pill.center().y() + 4), false);
        return wrong.join(QStringLiteral("; ")).toStdString();
    }
    bool looksRight(const QImage& screen) const { return wrongPoints(screen).empty(); }

    testing::Backdrop desktop;
};

const SessionUIState kShownStates[] = {
    SessionUIState::preparing(SessionSource::ptt),
    SessionUIState::recording(SessionSource::ptt),
    SessionUIState::finalizing(),
    SessionUIState::error(QStringLiteral("Mic unavailable — is another app using it?")),
    SessionUIState::recording(SessionSource::handsFree),
};

TEST_F(BubbleOnScreen, WithoutACompositingManagerOnlyThePillIsDrawnInEveryState) {
    makeBubble();
    for (int round = 0; round < 2; ++round) {  // shown, hidden and shown again
        for (const SessionUIState& state : kShownStates) {
            SCOPED_TRACE(describe(state).toStdString());
            showOnScreen(state);
            EXPECT_EQ(wrongPoints(testing::grabScreen()), "");
            EXPECT_TRUE(testing::hasBoundingShape(bubble->panel()->winId()));
        }
        fake.setUiState(SessionUIState::idle());
        runUntil([&] { return !bubble->panel()->isVisible(); }, 20s);
    }
}

TEST_F(BubbleOnScreen, ACompositingManagerThatStartsOrStopsGetsTheWholeWindowOrTheCutOne) {
    makeBubble();
    showOnScreen(SessionUIState::recording(SessionSource::ptt));
    EXPECT_TRUE(testing::hasBoundingShape(bubble->panel()->winId()));
    {
        testing::Compositor compositor;
        ASSERT_TRUE(compositor.running());
        // Blended whole: the clear parts show the desktop through the window, not a cut.
        runUntil([&] { return !testing::hasBoundingShape(bubble->panel()->winId()); }, 20s);
        for (const SessionUIState& state : kShownStates) {
            SCOPED_TRACE(describe(state).toStdString());
            showOnScreen(state);
            EXPECT_EQ(wrongPoints(testing::grabScreen()), "");
            EXPECT_FALSE(testing::hasBoundingShape(bubble->panel()->winId()));
        }
    }
    // Stopped: cut to the pill again, at once and with the next state.
    runUntil([&] { return testing::hasBoundingShape(bubble->panel()->winId()); }, 20s);
    showOnScreen(SessionUIState::error(QStringLiteral("No speech detected")));
    EXPECT_EQ(wrongPoints(testing::grabScreen()), "");
    showOnScreen(SessionUIState::recording(SessionSource::ptt));
    EXPECT_EQ(wrongPoints(testing::grabScreen()), "");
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
