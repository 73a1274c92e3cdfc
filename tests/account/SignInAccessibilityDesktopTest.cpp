// The sign-in window as a screen reader reaches it over the session's accessibility bus, in both of its
// modes: every control named apart from the others, and the two modes an exclusive choice that says
// which one is taken.
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/account/AccountAccessSheet.h"
#include "app/controller/fake/FakeUiController.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::AccessibilityBus;
using testing::AccessibleNode;

class SignInThroughTheAccessibilityBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    }
    void TearDown() override { fake.releaseCalls(); }

    QList<AccessibleNode> walk() {
        QTest::qWait(50);
        return bus.tree(AccessibilityBus::pathOf(&sheet));
    }
    static QList<AccessibleNode> withRole(const QList<AccessibleNode>& nodes, const QString& role) {
        QList<AccessibleNode> found;
        for (const AccessibleNode& node : nodes) {
            if (node.role == role) {
                found << node;
            }
        }
        return found;
    }

    FakeUiController fake;
    AccountAccessSheet sheet{fake};
    AccessibilityBus bus;
};

TEST_F(SignInThroughTheAccessibilityBus, EveryControlIsNamedApartAndTheModesAreOneChoiceInBothModes) {
    for (const char* mode : {"Sign in", "Create account"}) {
        SCOPED_TRACE(mode);
        const QList<AccessibleNode> nodes = walk();
        ASSERT_GT(nodes.size(), 8);
        EXPECT_EQ(testing::indistinctControls(nodes).join(QLatin1Char('\n')).toStdString(), "");
        // No control anywhere in the window is named as another: the tab and the submit button differ.
        QStringList names;
        for (const AccessibleNode& node : nodes) {
            if (node.showing && node.isControl()) {
                EXPECT_FALSE(names.contains(node.name)) << node.name.toStdString();
                names << node.name;
            }
        }

        // The modes: radio buttons in the group "Account action", the one in force checked.
        QList<AccessibleNode> tabs;
        for (const AccessibleNode& group : withRole(nodes, QStringLiteral("panel"))) {
            if (group.name == QStringLiteral("Account action")) {
                tabs = withRole(bus.tree(group.path), QStringLiteral("radio button"));
            }
        }
        ASSERT_EQ(tabs.size(), 2);
        EXPECT_EQ(tabs[0].name, QStringLiteral("Sign in"));
        EXPECT_EQ(tabs[1].name, QStringLiteral("Create account"));
        const int chosen = QString::fromLatin1(mode) == tabs[0].name ? 0 : 1;
        EXPECT_TRUE(tabs[chosen].checked);
        EXPECT_FALSE(tabs[1 - chosen].checked);

        // A screen reader takes the other mode for the next round.
        EXPECT_EQ(bus.doAction(tabs[1].path, QStringLiteral("Toggle")).toStdString(), "");
        testing::runUntil([this] {
            return sheet.findChild<QPushButton*>(QStringLiteral("submit"))->text() ==
                   QStringLiteral("Create account");
        });
    }
}

}  // namespace
}  // namespace pelm
