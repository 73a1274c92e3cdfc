// The gate and its sign-in sheet on a real X server with a window manager: the sheet is a window-modal
// child window of the gate's, typing goes to the e-mail field first, the real keyboard's Return in the
// password field submits, Escape closes the sheet, and a screen reader can fill it in and sign in.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <gmock/gmock.h>

#include "app/account/AccountAccessSheet.h"
#include "app/account/AccountGateView.h"
#include "app/controller/fake/FakeUiController.h"
#include "bubble/DesktopSupport.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTool;
using testing::runUntil;

void xdotool(const QStringList& arguments) {
    testing::runTool(QStringLiteral("xdotool"), arguments);
}

class SignInOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(windowManager.running());
        gate.resize(900, 640);
        gate.show();
        runUntil([this] { return gate.isActiveWindow(); }, 30s);
    }
    void TearDown() override { fake.releaseCalls(); }

    QPointer<QDialog> openSheetByClick() {
        QPushButton* button = gate.signInButton();
        const QPoint centre = button->mapToGlobal(button->rect().center());
        testing::clickAt(centre.x(), centre.y());
        runUntil([this] { return gate.showingSignIn() && gate.signInSheet()->isActiveWindow(); }, 30s);
        return gate.signInSheet();
    }

    testing::WindowManager windowManager;
    FakeUiController fake;
    AccountGateView gate{accountAccessSheetFactory(fake)};
};

TEST_F(SignInOnTheDesktop, TypedCredentialsAndReturnSignInAndTheSheetClosesItself) {
    QPointer<QDialog> sheet = openSheetByClick();
    const QString transientFor =
        runTool(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(sheet->winId()), QStringLiteral("WM_TRANSIENT_FOR")});
    EXPECT_TRUE(transientFor.contains(QStringLiteral("0x%1").arg(gate.winId(), 0, 16)))
        << transientFor.toStdString();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    auto* email = sheet->findChild<QLineEdit*>(QStringLiteral("email"));
    auto* password = sheet->findChild<QLineEdit*>(QStringLiteral("password"));
    runUntil([email] { return email->hasFocus(); }, 10s);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral(" ada@example.org")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("secret ")});
    runUntil([password] { return password->text() == QStringLiteral("secret "); }, 20s);
    EXPECT_EQ(email->text(), QStringLiteral(" ada@example.org"));

    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    runUntil([&sheet] { return sheet.isNull(); }, 20s);  // signed in: it closed itself and was deleted
    EXPECT_THAT(fake.calls(),
                ::testing::Contains(QStringLiteral("signInWithEmail(ada@example.org, secret , false)")));
}

TEST_F(SignInOnTheDesktop, EscapeClosesTheSheetWhileItsSignInRuns) {
    fake.holdCalls();
    QPointer<QDialog> sheet = openSheetByClick();
    qobject_cast<AccountAccessSheet*>(sheet.data())->submitGoogle();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    runUntil([&sheet] { return sheet.isNull(); }, 20s);
    EXPECT_FALSE(fake.isSignedIn());
    fake.releaseCalls();
    EXPECT_TRUE(fake.isSignedIn()) << "the sign-in still finished in the controller";
}

TEST_F(SignInOnTheDesktop, CredentialsSetThroughTheAccessibilityBusEnableSignIn) {
    testing::AccessibilityBus bus;
    ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    QPointer<QDialog> sheet = openSheetByClick();
    auto* email = sheet->findChild<QLineEdit*>(QStringLiteral("email"));
    auto* password = sheet->findChild<QLineEdit*>(QStringLiteral("password"));
    auto* submit = sheet->findChild<QPushButton*>(QStringLiteral("submit"));
    EXPECT_FALSE(submit->isEnabled());

    // A screen reader or an input helper sets the whole text, without a keystroke.
    const auto setText = [&bus](QLineEdit* field, const QString& text) {
        EXPECT_EQ(bus.setText(testing::AccessibilityBus::pathOf(field), text).toStdString(), "");
        runUntil([&] { return field->text() == text; }, 10s);
    };
    setText(email, QStringLiteral("ada@example.org"));
    setText(password, QStringLiteral("12345"));
    EXPECT_FALSE(submit->isEnabled()) << "a password of five characters";
    setText(password, QStringLiteral("secret"));
    EXPECT_TRUE(submit->isEnabled());
    setText(email, QStringLiteral("ada"));
    EXPECT_FALSE(submit->isEnabled()) << "an e-mail without @";
    setText(email, QStringLiteral("ada@example.org"));
    ASSERT_TRUE(submit->isEnabled());

    EXPECT_EQ(bus.doAction(submit, QStringLiteral("Press")).toStdString(), "");
    runUntil([&sheet] { return sheet.isNull(); }, 20s);
    EXPECT_THAT(fake.calls(),
                ::testing::Contains(QStringLiteral("signInWithEmail(ada@example.org, secret, false)")));
}

}  // namespace
}  // namespace pelm
