// Renders the window root's own pages and the sign-in sheet to PNG files under $PELM_SCREENSHOT_DIR
// (the build folder's screenshots/) for review against the design, under a dark desktop palette so that
// a leak of the desktop's theme would show. The checks here are only that each picture is the light
// page or sheet it should be.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/account/AccountAccessSheet.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/design/LightLook.h"
#include "app/design/UserDefaults.h"
#include "app/root/DashboardContainer.h"
#include "support/DarkPalette.h"

namespace pelm {
namespace {

// The dark palette is the first member, so it is in place before any widget is made and is taken
// back only after the root and the fake are gone.
class RootScreenshots : public ::testing::Test {
protected:
    RootScreenshots() { useFusionStyle(*qApp); }

    // The wait lets layout and painting settle before the grab. Lightness runs from 0 to 255, so a
    // value above 200 near the corner means a light background; a dark one taken from the palette
    // would fail. A folder that can't be created shows up as a failed save.
    static void save(QWidget& widget, const char* name) {
        QTest::qWait(50);
        const QString folder = qEnvironmentVariable("PELM_SCREENSHOT_DIR", QDir::tempPath());
        QDir().mkpath(folder);
        const QString path = QStringLiteral("%1/%2.png").arg(folder, QString::fromLatin1(name));
        const QImage image = widget.grab().toImage();
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_GT(image.pixelColor(4, 4).lightness(), 200) << path.toStdString();
    }

    void showRoot(bool resolved) {
        fake.setAuthStateResolved(resolved);
        defaults.setBoolean(UserDefaults::hasSeenWelcome, true);
        root = std::make_unique<DashboardContainer>(fake, defaults, RootPageFactories{});
        // A fixed size keeps the pictures comparable between runs.
        root->resize(1000, 720);
        root->show();
    }

    // Shows the sheet by itself, without a root. The test owns it, so it is destroyed before the
    // fixture's controller.
    std::unique_ptr<AccountAccessSheet> showSheet() {
        auto sheet = std::make_unique<AccountAccessSheet>(fake);
        sheet->show();
        return sheet;
    }

    testing::DarkApplicationPalette dark;
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    FakeUiController fake;
    std::unique_ptr<DashboardContainer> root;
};

TEST_F(RootScreenshots, CheckingTheAccount) {
    showRoot(false);
    save(*root, "root-checking");
}

TEST_F(RootScreenshots, Gate) {
    showRoot(true);
    save(*root, "root-gate");
}

TEST_F(RootScreenshots, SheetEmpty) {
    auto sheet = showSheet();
    save(*sheet, "sign-in-sheet-empty");
}

TEST_F(RootScreenshots, SheetWithAnError) {
    auto sheet = showSheet();
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("email")),
                     QStringLiteral("ada@example.org"));
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("hunter22"));
    // The failure must be set before the submit, which then brings up the error in the filled-in
    // form.
    fake.setSignInFailure(
        QStringLiteral("That e-mail and password don’t match an account. Check them and try again."));
    sheet->submitEmail();
    save(*sheet, "sign-in-sheet-error");
}

TEST_F(RootScreenshots, SheetCreatingAnAccount) {
    auto sheet = showSheet();
    // The mode is switched before typing, and nothing is submitted, so the picture shows the form
    // as it stands while being filled in.
    sheet->findChild<QPushButton*>(QStringLiteral("createAccountMode"))->click();
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("email")),
                     QStringLiteral("new@example.org"));
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("12345"));
    save(*sheet, "sign-in-sheet-create-account");
}

}  // namespace
}  // namespace pelm
