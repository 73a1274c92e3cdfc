// The window's application menu: "Check for Updates…" follows whether a check can start, "Quit Pelm"
// answers Ctrl+Q anywhere in the window and only asks for the quit; closing the window hides it.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUpdater.h"
#include "app/shell/ApplicationWindow.h"

namespace pelm {
namespace {

TEST(ApplicationWindow, IsTheOneWindowTitledPelmWithItsApplicationMenu) {
    FakeUpdater updater;
    auto* content = new QWidget;
    content->setMinimumSize(1200, 300);
    ApplicationWindow window(content, updater);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Pelm"));
    EXPECT_EQ(window.objectName(), QStringLiteral("dashboard"));
    EXPECT_EQ(window.centralWidget(), content);
    // The default size, but never smaller than what the content needs.
    EXPECT_GE(window.width(), 1200);
    EXPECT_GE(window.height(), ApplicationWindow::kDefaultSize.height());

    QStringList items;
    for (QAction* action : window.menuBar()->actions().value(0)->menu()->actions()) {
        if (!action->isSeparator()) {
            items << action->text();
        }
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("Check for Updates…"), QStringLiteral("Quit Pelm")}));
    EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST(ApplicationWindow, CheckForUpdatesIsGreyedOutWhileNoCheckCanStart) {
    FakeUpdater updater;
    ApplicationWindow window(new QWidget, updater);
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());

    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(window.checkForUpdatesAction()->isEnabled());
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater.checkCount(), 1);

    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
}

TEST(ApplicationWindow, CtrlQInAFieldAsksForTheQuitAndClosingOnlyHides) {
    FakeUpdater updater;
    auto* content = new QWidget;
    auto* field = new QLineEdit(content);
    ApplicationWindow window(content, updater);
    QSignalSpy quits(&window, &ApplicationWindow::quitRequested);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();

    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 1);
    EXPECT_TRUE(field->text().isEmpty());

    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(quits.size(), 1);
}

}  // namespace
}  // namespace pelm
