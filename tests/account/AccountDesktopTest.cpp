// The gate and its sign-in sheet on a real X server with a window manager: the sheet is a window-modal
// child window of the gate's, typing goes to the e-mail field first, the real keyboard's Return in the
// password field submits, Escape closes the sheet, and a screen reader can fill it in and sign in; a
// keyboard and screen-reader user who presses a sign-in button with Space keeps the keyboard there and
// hears a refusal, tied to what it is about.
#include <QLabel>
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
#include "support/SpokenNotifications.h"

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

// Which button Space presses, what the refusal is about, and where the keyboard and the refusal are after
// its answer.
struct SpacePressCase {
    const char* name;
    const char* button;
    SignInFault fault;
    QString refusal;
    const char* subject;        // the control the refusal is told about; none for a fault of the service
    const char* keyboardAfter;  // the field to correct, or the button itself
    QString subjectName;        // that control as a screen reader names it
};

TEST_F(SignInOnTheDesktop, SpaceOnASignInButtonKeepsTheKeyboardAndTheRefusalIsHeardAboutItsField) {
    testing::AccessibilityBus bus;
    ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    const SpacePressCase cases[] = {
        {"a wrong password", "submit", SignInFault::password,
         QStringLiteral("The e-mail address or the password is wrong."), "password", "password",
         QStringLiteral("Password")},
        {"an account with that address exists", "submit", SignInFault::email,
         QStringLiteral("An account with this e-mail address already exists."), "email", "email",
         QStringLiteral("Email")},
        {"the service out of reach", "submit", SignInFault::service,
         QStringLiteral("Pelm could not reach the sign-in service — check your internet connection."),
         nullptr, "submit", QString()},
        {"continue with Google", "google", SignInFault::service,
         QStringLiteral("The sign-in in the browser did not finish — try again."), "google", "google",
         QStringLiteral("Continue with Google")},
    };
    for (const SpacePressCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setSignInFailure(c.refusal, c.fault);
        QPointer<QDialog> sheet = openSheetByClick();
        auto* email = sheet->findChild<QLineEdit*>(QStringLiteral("email"));
        auto* password = sheet->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* button = sheet->findChild<QPushButton*>(QLatin1String(c.button));
        auto* keyboardAfter = sheet->findChild<QWidget*>(QLatin1String(c.keyboardAfter));
        QWidget* subject =
            c.subject != nullptr ? sheet->findChild<QWidget*>(QLatin1String(c.subject)) : nullptr;
        auto* errorLine = sheet->findChild<QWidget*>(QStringLiteral("authError"));
        runUntil([email] { return email->hasFocus(); }, 10s);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("ada@example.org")});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("secret")});
        runUntil([password] { return password->text() == QStringLiteral("secret"); }, 20s);

        auto* footnote = sheet->findChild<QLabel*>(QStringLiteral("footnote"));
        testing::FocusEvents focus(bus, [&] {
            (email->hasFocus() ? static_cast<QWidget*>(password) : email)->setFocus(Qt::TabFocusReason);
        });
        testing::PropertyChanges properties(bus, [&] {
            footnote->setAccessibleDescription(
                footnote->accessibleDescription().isEmpty() ? QStringLiteral("x") : QString());
        });
        testing::StateChanges states(bus, [&] {
            (email->hasFocus() ? static_cast<QWidget*>(password) : email)->setFocus(Qt::TabFocusReason);
        });
        const QString buttonPath = testing::AccessibilityBus::pathOf(button);

        // Twice: a second refusal of the same text is a new answer, and heard again.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            // The bus carries a focus event later than Qt moves the focus: the move onto the button is heard
            // before the events are cleared, so that only the Space's moves are judged.
            focus.clear();
            bool focusMoves = true;
            if (c.button == std::string("submit")) {
                // The real Tab from the password, where the listeners' moves may have left the keyboard.
                password->setFocus(Qt::TabFocusReason);
                runUntil([password] { return password->hasFocus(); }, 10s);
                xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
            } else {
                focusMoves = !button->hasFocus();
                button->setFocus(Qt::TabFocusReason);
            }
            runUntil(
                [&] { return button->hasFocus() && (!focusMoves || focus.paths().contains(buttonPath)); },
                10s);
            focus.clear();
            properties.clear();
            states.clear();
            fake.holdCalls();
            xdotool({QStringLiteral("key"), QStringLiteral("space")});
            runUntil([this] { return fake.heldCallCount() == 1; }, 20s);
            testing::runFor(300ms);
            EXPECT_TRUE(button->hasFocus()) << "while the sign-in runs, the keyboard stays on the button";
            for (const QString& path : focus.paths()) {
                EXPECT_EQ(path, buttonPath) << "the focus moved while the sign-in runs";
            }

            fake.releaseCalls();
            runUntil([errorLine] { return errorLine->isVisible(); }, 20s);
            // Heard once: with the field as the keyboard goes there (its description), else as the line
            // shows it, a notification (an object of its own each time).
            const bool heardWithTheField = subject != nullptr && subject != button;
            QWidget* spoken = testing::shownNotification(*errorLine);
            QString linePath;
            if (heardWithTheField) {
                EXPECT_EQ(spoken, nullptr) << "heard twice: as a notification too";
            } else {
                ASSERT_NE(spoken, nullptr) << "the line shows no notification";
                linePath = testing::AccessibilityBus::pathOf(spoken);
                const auto appeared = [&] {
                    for (const testing::StateChange& change : states.of(QStringLiteral("showing"))) {
                        if (change.path == linePath && change.set) {
                            return true;
                        }
                    }
                    return false;
                };
                EXPECT_NO_THROW(runUntil(appeared, 20s)) << "the notification was not heard appearing";
            }
            if (subject != nullptr) {
                const QString subjectPath = testing::AccessibilityBus::pathOf(subject);
                runUntil(
                    [&] {
                        return properties.of(QStringLiteral("accessible-description")).contains(subjectPath);
                    },
                    20s);
            }
            testing::runFor(300ms);
            EXPECT_TRUE(keyboardAfter->hasFocus()) << "after the answer";
            for (const QString& path : focus.paths()) {
                EXPECT_TRUE(path == buttonPath || path == testing::AccessibilityBus::pathOf(keyboardAfter))
                    << "the focus went elsewhere after the answer";
            }
            // Tied to its field: that field's description is the refusal, told with its change event, and
            // no other control describes itself with it ...
            for (QWidget* control : {static_cast<QWidget*>(email), static_cast<QWidget*>(password),
                                     static_cast<QWidget*>(button)}) {
                EXPECT_EQ(bus.node(testing::AccessibilityBus::pathOf(control)).description == c.refusal,
                          control == subject)
                    << control->objectName().toStdString();
            }
            // ... and where the keyboard stayed, the line that shows it, heard as it appeared, is a
            // notification naming the field (none for a fault of the service).
            if (!heardWithTheField) {
                const testing::AccessibleNode line = bus.node(linePath);
                EXPECT_EQ(line.role, QString::fromLatin1(testing::kNotificationRoleName));
                EXPECT_EQ(line.name,
                          subject != nullptr ? c.subjectName + QStringLiteral(": ") + c.refusal : c.refusal);
            }
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        runUntil([&sheet] { return sheet.isNull(); }, 20s);
    }
}

}  // namespace
}  // namespace pelm
