// The window root against the fake controller and light stand-in pages, offscreen: which page the
// three inputs choose, the live switches, and that every switch deletes the page it replaces.
#include <functional>
#include <map>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "app/account/AccountAccessSheet.h"
#include "app/account/AccountGateView.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/design/UserDefaults.h"
#include "app/root/BusySpinner.h"
#include "app/root/DashboardContainer.h"

namespace pelm {
namespace {

// Delivers the queued deleteLater events of every object at once, since a null receiver means all
// of them. They are asked for by type because a plain processEvents does not carry out deferred
// deletions.
void deletePending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowRoot : public ::testing::Test {
protected:
    // Replaces only the onboarding and the dashboard, so tests that reach the gate get a real
    // AccountGateView. Each factory counts its call and keeps what it was handed, which lets a
    // test end the onboarding or open a sheet later.
    RootPageFactories stand_ins() {
        RootPageFactories pages;
        pages.onboarding = [this](std::function<void()> finished, SheetFactory signInSheet, QWidget* parent) {
            ++built["onboarding"];
            finishOnboarding = std::move(finished);
            onboardingSheet = std::move(signInSheet);
            auto* page = new QLabel(QStringLiteral("onboarding"), parent);
            page->setMinimumSize(700, 500);
            return page;
        };
        pages.dashboard = [this](SheetFactory signInSheet, QWidget* parent) {
            ++built["dashboard"];
            dashboardSheet = std::move(signInSheet);
            auto* page = new QLabel(QStringLiteral("dashboard"), parent);
            page->setMinimumSize(900, 640);
            return page;
        };
        return pages;
    }

    // Inputs set before this call decide the first page; those set afterwards test the live
    // switch. The root is shown because a page inside a hidden window would not count as visible.
    DashboardContainer& makeRoot() {
        root = std::make_unique<DashboardContainer>(fake, defaults, stand_ins());
        root->show();
        return *root;
    }

    // A fresh directory for each test means no setting carries over from another one. It stands
    // before the defaults because their initialiser asks it for the file path.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    FakeUiController fake;
    std::map<std::string, int> built;
    std::function<void()> finishOnboarding;
    SheetFactory onboardingSheet;
    SheetFactory dashboardSheet;
    // Declared last so that it is destroyed first, while the controller, the defaults and the
    // captured callbacks still exist.
    std::unique_ptr<DashboardContainer> root;
};

// An earlier input overrules the later ones: {false, true, true} is still checking, and {true,
// false, true} is onboarding although access is granted. Access matters only in the last two rows.
TEST(ChooseRootPage, ReadsResolvedThenWelcomeThenAccess) {
    struct Case {
        bool resolved;
        bool seenWelcome;
        bool granted;
        RootPage page;
    };
    const Case cases[] = {
        {false, false, false, RootPage::checking}, {false, true, true, RootPage::checking},
        {false, false, true, RootPage::checking},  {true, false, false, RootPage::onboarding},
        {true, false, true, RootPage::onboarding}, {true, true, true, RootPage::dashboard},
        {true, true, false, RootPage::gate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseRootPage(c.resolved, c.seenWelcome, c.granted), c.page)
            << c.resolved << c.seenWelcome << c.granted;
    }
}

// Each row sets its inputs before the root is built, so this covers the first choice only and no
// switching.
TEST_F(WindowRoot, ShowsThePageTheThreeInputsChoose) {
    struct Case {
        bool resolved;
        bool seenWelcome;
        bool signedIn;
        RootPage page;
    };
    const Case cases[] = {
        {false, true, true, RootPage::checking},
        {true, false, true, RootPage::onboarding},  // first launch, signed in from an earlier installation
        {true, true, true, RootPage::dashboard},
        {true, true, false, RootPage::gate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rootPageName(c.page));
        fake.setAuthStateResolved(c.resolved);
        fake.setIsSignedIn(c.signedIn);
        defaults.setBoolean(UserDefaults::hasSeenWelcome, c.seenWelcome);
        makeRoot();
        EXPECT_EQ(root->shownPage(), c.page);
        ASSERT_NE(root->page(), nullptr);
        EXPECT_TRUE(root->page()->isVisible());
        // Only direct children count, so widgets inside a page don't matter, while a second page
        // left beside the first would make this 2.
        EXPECT_EQ(root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1)
            << "exactly one page";
        // The root goes before the inputs change again; otherwise the reset and the next row's
        // setters would switch a live window.
        root.reset();
        fake.setAuthStateResolved(false);
    }
}

TEST_F(WindowRoot, ThePlaceholderSaysItChecksTheAccountWithASpinner) {
    makeRoot();
    ASSERT_EQ(root->shownPage(), RootPage::checking);
    EXPECT_EQ(root->page()->findChild<QLabel*>(QStringLiteral("checkingLabel"))->text(),
              QStringLiteral("Checking your Pelm account…"));
    auto* spinner = root->page()->findChild<BusySpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->spinning());
}

// Walks one root through checking, onboarding, dashboard, gate, dashboard and onboarding again,
// changing one deciding input at each switch.
TEST_F(WindowRoot, FollowsEveryChangeLiveAndDeletesThePageItReplaces) {
    fake.setIsSignedIn(true);
    makeRoot();
    // A QPointer becomes null when its object is destroyed, which is how each deletion is observed
    // here.
    QPointer<QWidget> placeholder = root->page();

    fake.setAuthStateResolved(true);
    EXPECT_EQ(root->shownPage(), RootPage::onboarding);
    deletePending();
    EXPECT_EQ(placeholder, nullptr);

    QPointer<QWidget> onboarding = root->page();
    // Until the welcome has been seen, access has no say, and the progress step is none of the
    // three inputs. Neither may rebuild the page, which would lose the user's place in it.
    fake.setIsSignedIn(false);
    fake.setIsSignedIn(true);
    defaults.setInteger(UserDefaults::onboardingProgressStep, 3);
    EXPECT_EQ(root->page(), onboarding) << "no rebuild while the choice stays";
    EXPECT_EQ(built["onboarding"], 1);

    ASSERT_TRUE(finishOnboarding);
    // The callback records the welcome as seen. As the account is signed in at this point, the
    // root goes to the dashboard and not to the gate.
    finishOnboarding();
    EXPECT_TRUE(defaults.boolean(UserDefaults::hasSeenWelcome));
    EXPECT_EQ(root->shownPage(), RootPage::dashboard);
    deletePending();
    EXPECT_EQ(onboarding, nullptr);

    QPointer<QWidget> dashboard = root->page();
    fake.setIsSignedIn(false);  // signed out in the settings
    EXPECT_EQ(root->shownPage(), RootPage::gate);
    EXPECT_NE(qobject_cast<AccountGateView*>(root->page()), nullptr);
    deletePending();
    EXPECT_EQ(dashboard, nullptr);

    QPointer<QWidget> gate = root->page();
    fake.setIsSignedIn(true);  // signed in from the gate's sheet
    EXPECT_EQ(root->shownPage(), RootPage::dashboard);
    deletePending();
    EXPECT_EQ(gate, nullptr);
    // One build after the onboarding and one after the gate: a page is made anew on each return,
    // not kept.
    EXPECT_EQ(built["dashboard"], 2);

    defaults.setBoolean(UserDefaults::hasSeenWelcome, false);  // the onboarding replayed from the settings
    EXPECT_EQ(root->shownPage(), RootPage::onboarding);
    EXPECT_EQ(built["onboarding"], 2);
}

TEST_F(WindowRoot, SigningInFromTheGatesSheetShowsTheDashboardAndClosesTheSheet) {
    fake.setAuthStateResolved(true);
    defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
    makeRoot();
    auto* gate = qobject_cast<AccountGateView*>(root->page());
    ASSERT_NE(gate, nullptr);
    gate->showSignIn();
    QPointer<QDialog> sheet = gate->signInSheet();
    ASSERT_NE(qobject_cast<AccountAccessSheet*>(sheet), nullptr);
    // The fake signs in within this call, so the page is checked with no event loop run in
    // between.
    qobject_cast<AccountAccessSheet*>(sheet)->submitGoogle();
    EXPECT_EQ(root->shownPage(), RootPage::dashboard);
    deletePending();
    EXPECT_EQ(sheet, nullptr);
}

TEST_F(WindowRoot, HandsItsSignInSheetFactoryToThePages) {
    fake.setAuthStateResolved(true);
    makeRoot();
    ASSERT_TRUE(onboardingSheet);
    // Created without a parent, so the unique_ptr is the sheet's only owner.
    std::unique_ptr<QDialog> sheet(onboardingSheet(nullptr));
    EXPECT_NE(qobject_cast<AccountAccessSheet*>(sheet.get()), nullptr);
    std::unique_ptr<QDialog> fromRoot(root->signInSheetFactory()(nullptr));
    EXPECT_NE(qobject_cast<AccountAccessSheet*>(fromRoot.get()), nullptr);

    // Signing in first leads straight from the onboarding to the dashboard; in the other order the
    // gate would be built in between. Building the dashboard is what fills dashboardSheet.
    fake.setIsSignedIn(true);
    defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
    ASSERT_TRUE(dashboardSheet);
    std::unique_ptr<QDialog> fromDashboard(dashboardSheet(nullptr));
    EXPECT_NE(qobject_cast<AccountAccessSheet*>(fromDashboard.get()), nullptr);
}

TEST_F(WindowRoot, ItsMinimumSizeIsThePagesMinimum) {
    fake.setAuthStateResolved(true);
    fake.setIsSignedIn(true);
    defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
    makeRoot();
    EXPECT_EQ(root->minimumSizeHint(), QSize(900, 640));
    EXPECT_EQ(root->minimumSize(), QSize(900, 640));

    defaults.setBoolean(UserDefaults::hasSeenWelcome, false);
    // The old page has to be gone and the posted layout requests handled before the minimum can
    // shrink from 900x640 to 700x500.
    deletePending();
    QCoreApplication::processEvents();
    EXPECT_EQ(root->minimumSize(), QSize(700, 500));
}

}  // namespace
}  // namespace pelm
