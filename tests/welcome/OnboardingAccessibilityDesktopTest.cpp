// The onboarding as a screen reader reaches it: each panel and the completion panel walked over the
// session's accessibility bus. Every control there, the one holding the focus included, must have a name
// that no other control beside it has, and the engine cards must say which engine is chosen.
#include <optional>

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/design/UserDefaults.h"
#include "app/welcome/WelcomeView.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"
#include "support/OwnWindow.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"

namespace pelm {
namespace {

using testing::AccessibilityBus;
using testing::AccessibleNode;
using testing::runUntil;

class OnboardingThroughTheAccessibilityBus : public ::testing::Test {
protected:
    OnboardingThroughTheAccessibilityBus() {
        fake.setIsSignedIn(true);
        fake.setMicPermissionGranted(true);
        fake.setAccessibilityGranted(true);
    }
    ~OnboardingThroughTheAccessibilityBus() override { fake.releaseCalls(); }

    void SetUp() override {
        ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    }

    // The onboarding opened at `step`.
    WelcomeView& open(OnboardingStep step) {
        defaults.setInteger(UserDefaults::onboardingProgressStep, rawValue(step));
        view = std::make_unique<WelcomeView>(fake, defaults, [] {});
        view->resize(980, 700);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        testing::activateOwnWindow(*view, windows);  // so that the focus is there to be read
        return *view;
    }
    QList<AccessibleNode> walk() {
        QTest::qWait(50);
        return bus.tree(AccessibilityBus::pathOf(view.get()));
    }

    testing::ScopedEnvironment reducedMotion_{"PELM_REDUCE_MOTION", "1"};
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    FakeUiController fake;
    std::unique_ptr<WelcomeView> view;
    X11DesktopWindows windows;
    AccessibilityBus bus;
};

struct PanelCase {
    const char* name;
    OnboardingStep step;
    bool completion;    // the completion panel over the last step
    const char* focus;  // the name of the control that holds the focus
};

void PrintTo(const PanelCase& panel, std::ostream* out) {
    *out << panel.name;
}

class EveryOnboardingControlIsNamed : public OnboardingThroughTheAccessibilityBus,
                                      public ::testing::WithParamInterface<PanelCase> {};

TEST_P(EveryOnboardingControlIsNamed, OnThePanel) {
    open(GetParam().step);
    if (GetParam().completion) {
        view->advance();
        ASSERT_TRUE(view->showingCompletion());
    }
    // The trial gives its practice field the focus a moment after it opens (not under the panel).
    testing::runFor(std::chrono::milliseconds(500));
    const QList<AccessibleNode> nodes = walk();
    ASSERT_GT(nodes.size(), 10);
    EXPECT_EQ(testing::indistinctControls(nodes).join(QLatin1Char('\n')).toStdString(), "");
    // Whatever holds the focus says where the user is.
    QStringList focused;
    for (const AccessibleNode& node : nodes) {
        if (node.focused && node.focusable) {
            focused << node.name;
        }
    }
    EXPECT_EQ(focused, QStringList{QString::fromUtf8(GetParam().focus)});
}

INSTANTIATE_TEST_SUITE_P(
    Panels, EveryOnboardingControlIsNamed,
    ::testing::Values(PanelCase{"Welcome", OnboardingStep::welcome, false, "Welcome"},
                      PanelCase{"Permissions", OnboardingStep::permissions, false, "Permissions"},
                      PanelCase{"Mode", OnboardingStep::mode, false, "Mode"},
                      PanelCase{"Trial", OnboardingStep::shortcut, false, "Practice dictation"},
                      PanelCase{"Completion", OnboardingStep::shortcut, true, "Pelm is ready"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnboardingThroughTheAccessibilityBus, TheEngineCardsAreRadioButtonsThatSayWhichIsChosen) {
    open(OnboardingStep::mode);
    const auto cards = [this] {
        QList<AccessibleNode> found;
        for (const AccessibleNode& node : walk()) {
            if (node.role == QStringLiteral("radio button")) {
                found << node;
            }
        }
        return found;
    };
    QList<AccessibleNode> before = cards();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0].name, QStringLiteral("Pelm Cloud"));
    EXPECT_EQ(before[1].name, QStringLiteral("On-device"));
    EXPECT_TRUE(before[0].checked);
    EXPECT_FALSE(before[1].checked);

    // A screen reader's choice asks for the engine; the check follows the controller's answer.
    EXPECT_EQ(bus.doAction(before[1].path, QStringLiteral("Toggle")).toStdString(), "");
    runUntil([this] { return fake.engineSettings().mode == EngineMode::local; });
    const QList<AccessibleNode> after = cards();
    ASSERT_EQ(after.size(), 2);
    EXPECT_FALSE(after[0].checked);
    EXPECT_TRUE(after[1].checked);
}

}  // namespace
}  // namespace pelm
