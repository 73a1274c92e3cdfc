// The sign-in sheet against the fake controller, offscreen: its input rule, what it sends, the
// submitting state, its error line and when it closes itself.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>

#include "app/account/AccountAccessSheet.h"
#include "app/account/AccountGateView.h"
#include "app/controller/fake/FakeUiController.h"
#include "app/design/SymbolIcon.h"
#include "support/FocusLook.h"
#include "support/SpokenNotifications.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets its own fake controller and a sheet already on show. Signing in goes through real
// key events and clicks, and the tests then read the controller's call log and the sheet's child
// widgets, which they find by object name.
class SignInSheet : public ::testing::Test {
protected:
    // Showing the sheet already makes it call clearAuthError(), so the controller's log is not
    // empty when a test body starts.
    SignInSheet() { sheet.show(); }
    // The destructor body runs before the members go, so a sign-in a test still holds ends while
    // the sheet and the controller both exist.
    ~SignInSheet() override { fake.releaseCalls(); }

    // Finds a child by object name and type. A miss is recorded as a failure with the name but
    // null is still returned, because ASSERT_NE cannot be used in a function that returns a value;
    // a caller that goes on to dereference it will crash.
    template <typename T>
    T* child(const char* name) const {
        T* found = sheet.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* email() const { return child<QLineEdit>("email"); }
    QLineEdit* password() const { return child<QLineEdit>("password"); }
    QPushButton* submit() const { return child<QPushButton>("submit"); }
    QPushButton* google() const { return child<QPushButton>("google"); }
    QWidget* errorLine() const { return child<QWidget>("authError"); }

    // The keys add to what the fields already hold, so a test that types twice must clear them
    // first or count on the sum.
    void type(const QString& emailText, const QString& passwordText) const {
        QTest::keyClicks(email(), emailText);
        QTest::keyClicks(password(), passwordText);
    }
    void chooseCreateAccount() const { child<QPushButton>("createAccountMode")->click(); }
    // Keeps the log entries containing "signIn", which drops the clearAuthError() from showing the
    // sheet. The log grows through the whole test, so the counts include earlier attempts.
    QStringList signIns() const { return fake.calls().filter(QStringLiteral("signIn")); }

    // Declared before the sheet, which takes it in its constructor: members are destroyed in
    // reverse order, so the controller outlives the sheet.
    FakeUiController fake;
    AccountAccessSheet sheet{fake};
};

// Calls the rule directly, without a sheet. The e-mail is trimmed before it is checked, the
// password never is: "12345 " passes as six characters.
TEST(CredentialsAreValid, NeedAnAtInTheTrimmedEmailAndSixCharactersOfPassword) {
    struct Case {
        const char* name;
        QString email;
        QString password;
        bool valid;
    };
    // The emoji rows fix what counts as a character. Each emoji takes two UTF-16 units, so five of
    // them have a QString size of 10 and a check on size() would let them through; the rule has to
    // count 5 and refuse.
    const Case cases[] = {
        {"blanks around the address", QStringLiteral("  ada@example.org \t"), QStringLiteral("123456"), true},
        {"five characters", QStringLiteral("ada@example.org"), QStringLiteral("12345"), false},
        {"no @", QStringLiteral("ada.example.org"), QStringLiteral("1234567"), false},
        {"blanks only", QStringLiteral("    "), QStringLiteral("1234567"), false},
        {"a lone @ is enough", QStringLiteral("@"), QStringLiteral("123456"), true},
        {"a trailing blank counts", QStringLiteral("ada@example.org"), QStringLiteral("12345 "), true},
        {"blanks only as password count", QStringLiteral("ada@example.org"), QStringLiteral("      "), true},
        {"five emoji are five characters", QStringLiteral("ada@example.org"), QStringLiteral("😀😀😀😀😀"), false},
        {"six emoji", QStringLiteral("ada@example.org"), QStringLiteral("😀😀😀😀😀😀"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(credentialsAreValid(c.email, c.password), c.valid) << c.name;
    }
}

// The same rule seen through the widgets: the button has to follow each edit of either field.
TEST_F(SignInSheet, TheEmailButtonIsEnabledOnlyForValidCredentials) {
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        bool enabled;
    };
    const Case cases[] = {
        {"empty", "", "", false},
        {"blanks around the address", "  ada@example.org  ", "123456", true},
        {"five characters", "ada@example.org", "12345", false},
        {"no @", "ada.example.org", "123456789", false},
        {"blanks only", "     ", "123456789", false},
    };
    // One sheet serves all the cases, hence the clearing. Without it the third case would add
    // 12345 to the second's 123456, giving an 11-character password and an enabled button.
    for (const Case& c : cases) {
        email()->clear();
        password()->clear();
        type(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
        EXPECT_EQ(submit()->isEnabled(), c.enabled) << c.name;
        // The Google button does not depend on the fields, so it stays enabled in the invalid
        // cases too.
        EXPECT_TRUE(google()->isEnabled()) << c.name;
    }
}

TEST_F(SignInSheet, SendsTheTrimmedEmailAndThePasswordAsTyped) {
    type(QStringLiteral("  ada@example.org "), QStringLiteral("secret "));
    submit()->click();
    // The blank before the second comma is the password's own last character; the e-mail has lost
    // its blanks at both ends. The final false says that no account is to be created.
    EXPECT_THAT(signIns(), ElementsAre("signInWithEmail(ada@example.org, secret , false)"));
}

// The mode decides three things together: the button's text, the password field's contentType and
// the last argument of signInWithEmail. The sheet starts in sign-in mode.
TEST_F(SignInSheet, CreateAccountChangesTheButtonAndThePasswordKindAndAsksToCreate) {
    EXPECT_EQ(submit()->text(), "Sign in");
    EXPECT_EQ(password()->property("contentType").toString(), "password");
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    chooseCreateAccount();
    EXPECT_EQ(submit()->text(), "Create account");
    EXPECT_EQ(password()->property("contentType").toString(), "newPassword");
    type(QStringLiteral("new@example.org"), QStringLiteral("123456"));
    QTest::keyClick(password(), Qt::Key_Return);
    EXPECT_THAT(signIns(), ElementsAre("signInWithEmail(new@example.org, 123456, true)"));

    // Going back has to restore the label, so the text follows the current mode and not just the
    // first switch.
    child<QPushButton>("signInMode")->click();
    EXPECT_EQ(submit()->text(), "Sign in");
}

// The keyboard's place is seen: a focused mode tab looks unlike itself unfocused, chosen or not.
TEST_F(SignInSheet, AFocusedModeTabShowsARing) {
    // A widget only gets the keyboard focus in the active window, so the sheet is made active
    // before focused and unfocused looks are compared.
    QApplication::setActiveWindow(&sheet);
    for (const char* name : {"signInMode", "createAccountMode"}) {
        // The helper answers with text, empty when the focus can be seen. As a std::string it is
        // readable in the failure message.
        EXPECT_EQ(testing::unseenFocus(*child<QPushButton>(name)).toStdString(), "") << name;
    }
    // QImage and QPixmap do not create directories when saving, so the path is made first; mkpath
    // also succeeds when it already exists.
    QDir().mkpath(QStringLiteral(PELM_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet.grab().save(QStringLiteral(PELM_SCREENSHOT_DIR "/sign-in-focused-tab.png")));
}

TEST_F(SignInSheet, ReturnSubmitsFromThePasswordFieldOnlyWithValidCredentials) {
    type(QStringLiteral("ada@example.org"), QStringLiteral("12345"));
    // A QDialog passes an unhandled Return to its default button, which could close the sheet or
    // submit. Both fields are tried with a password one character short, and neither may do so.
    QTest::keyClick(password(), Qt::Key_Return);
    QTest::keyClick(email(), Qt::Key_Return);
    EXPECT_THAT(signIns(), IsEmpty());
    EXPECT_TRUE(sheet.isVisible()) << "Return pressed no button of the sheet";

    // The sixth character joins the five typed above, giving 123456. From here the credentials are
    // valid, so only the choice of field decides whether Return submits.
    QTest::keyClicks(password(), QStringLiteral("6"));
    QTest::keyClick(email(), Qt::Key_Return);
    EXPECT_THAT(signIns(), IsEmpty()) << "Return in the e-mail field submits nothing";
    QTest::keyClick(password(), Qt::Key_Return);
    EXPECT_THAT(signIns(), ElementsAre("signInWithEmail(ada@example.org, 123456, false)"));
}

TEST_F(SignInSheet, GoogleWorksWithEmptyFields) {
    google()->click();
    EXPECT_THAT(signIns(), ElementsAre("signInWithGoogle()"));
}

// Busy, not disabled: a disabled button would hand the keyboard to the sheet's next control.
TEST_F(SignInSheet, BothButtonsAreBusyWhileItsSignInRunsAndASecondOneIsIgnored) {
    // A property that was never set reads as false, so a button that has not been busy yet counts
    // as not busy.
    const auto busy = [](QPushButton* button) {
        return button->property("busy").toBool();
    };
    // Held calls stay pending until releaseCalls(), which gives the test time to look at the
    // submitting state.
    fake.holdCalls();
    // The attempt has to fail: a successful one would close the sheet, and the second half of the
    // test still needs it.
    fake.setSignInFailure(QStringLiteral("The password is wrong."));
    type(QStringLiteral("ada@example.org"), QStringLiteral("123456"));
    submit()->click();
    EXPECT_TRUE(sheet.isSubmitting());
    EXPECT_TRUE(busy(submit()));
    EXPECT_TRUE(busy(google()));
    EXPECT_TRUE(submit()->isEnabled());
    // The three ways to submit, Return and both buttons, are each tried while the first call is
    // pending. The buttons are still enabled, so the sheet itself must turn the clicks away.
    QTest::keyClick(password(), Qt::Key_Return);
    google()->click();
    submit()->click();
    EXPECT_EQ(signIns().size(), 1) << "a second submission while one runs";

    fake.releaseCalls();
    EXPECT_FALSE(sheet.isSubmitting());
    EXPECT_FALSE(busy(submit()));
    EXPECT_FALSE(busy(google()));

    // The same from the other side, with Google running first. Calls have to be held again, since
    // the release above ended the hold.
    fake.holdCalls();
    google()->click();
    EXPECT_TRUE(busy(submit())) << "the Google sign-in makes the e-mail button busy too";
    submit()->click();
    // Two in all: the earlier e-mail sign-in and this Google one. The click on the busy e-mail
    // button added nothing.
    EXPECT_EQ(signIns().size(), 2);
    fake.releaseCalls();
    EXPECT_FALSE(busy(google()));
}

TEST_F(SignInSheet, AFailedSignInShowsTheControllersTextAndKeepsTheFields) {
    EXPECT_FALSE(errorLine()->isVisible());
    fake.setSignInFailure(QStringLiteral("The password is wrong."));
    type(QStringLiteral("ada@example.org"), QStringLiteral("1234567"));
    submit()->click();
    EXPECT_TRUE(errorLine()->isVisible());
    EXPECT_EQ(child<QLabel>("authErrorText")->text(), "The password is wrong.");
    EXPECT_TRUE(hasSymbol(QStringLiteral("exclamationmark.circle.fill")));
    EXPECT_EQ(email()->text(), "ada@example.org");
    EXPECT_EQ(password()->text(), "1234567");
    EXPECT_TRUE(sheet.isVisible());

    // The next attempt is to succeed, but held first: the error must vanish when the attempt
    // starts, not when its result arrives.
    fake.setSignInFailure(std::nullopt);
    fake.holdCalls();
    submit()->click();
    EXPECT_FALSE(errorLine()->isVisible()) << "the next attempt clears the error";
    fake.releaseCalls();
    EXPECT_FALSE(sheet.isVisible()) << "signed in: the sheet closed itself";
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

// A refused e-mail sign-in is told about what it is about, once, and the keyboard goes there from the
// button or the password where Return sent it:
// the field to correct, or for a fault of the service no field, the keyboard staying on the button to try
// again. A later refusal about another field takes the message from the first.
TEST_F(SignInSheet, ARefusalIsToldAboutTheFieldItConcernsAndTheKeyboardGoesThere) {
    struct Case {
        const char* name;
        SignInFault fault;
        QString refusal;
        // The object name of the field that gets the focus and the description, or null when the
        // refusal concerns no field.
        const char* subject;  // the field told; none
        QString spokenSubject;
    };
    const Case cases[] = {
        {"an account with that address exists", SignInFault::email,
         QStringLiteral("An account with this e-mail address already exists."), "email",
         QStringLiteral("Email")},
        {"a wrong password", SignInFault::password,
         QStringLiteral("The e-mail address or the password is wrong."), "password",
         QStringLiteral("Password")},
        {"no valid address", SignInFault::email, QStringLiteral("That is not a valid e-mail address."),
         "email", QStringLiteral("Email")},
        {"the service out of reach", SignInFault::service,
         QStringLiteral("Pelm could not reach the sign-in service — check your internet connection."),
         nullptr, QString()},
    };
    chooseCreateAccount();
    type(QStringLiteral("ada@example.org"), QStringLiteral("1234567"));
    // Sent with the button, or with Return in the password: the keyboard goes to the field either way.
    for (const bool withReturn : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withReturn ? ", Return in the password" : ", the button"));
            fake.setSignInFailure(c.refusal, c.fault);
            QWidget* sentFrom = withReturn ? static_cast<QWidget*>(password()) : submit();
            // click() does not move the focus, so it is put where a user's would be. Otherwise the
            // check below would see the field left focused by the previous case.
            sentFrom->setFocus();
            if (withReturn) {
                QTest::keyClick(password(), Qt::Key_Return);
            } else {
                submit()->click();
            }
            QWidget* subject = c.subject != nullptr ? child<QWidget>(c.subject) : nullptr;
            EXPECT_EQ(sheet.focusWidget(), subject != nullptr ? subject : sentFrom);
            // Only the field concerned may carry the refusal. After the address case, for
            // instance, the wrong password has to empty the e-mail field's description as well as
            // fill the password's.
            for (QLineEdit* field : {email(), password()}) {
                EXPECT_EQ(field->accessibleDescription(), field == subject ? c.refusal : QString())
                    << field->objectName().toStdString();
            }
            // Heard once: with the field as the keyboard goes there (its description), else as the line
            // shows it, a notification naming the field.
            const QWidget* spoken = testing::shownNotification(*errorLine());
            // The focus moved, so the description is read out on arrival and a notification would
            // repeat it. With Return in the password and a wrong password the focus is already
            // there and nothing is read, so that case goes on to expect "Password: " and the
            // refusal.
            if (subject != nullptr && subject != sentFrom) {
                EXPECT_EQ(spoken, nullptr) << "heard twice";
                continue;
            }
            ASSERT_NE(spoken, nullptr);
            EXPECT_EQ(spoken->accessibleName(),
                      subject != nullptr ? c.spokenSubject + QStringLiteral(": ") + c.refusal : c.refusal);
        }
    }
}

TEST_F(SignInSheet, ClosesItselfOnlyWhenTheUserBecomesSignedInWhileItShows) {
    // An error is a change in the controller too, but not one that may close the sheet.
    fake.setAuthError(QStringLiteral("Network error"));
    EXPECT_TRUE(sheet.isVisible());
    fake.setIsSignedIn(true);
    EXPECT_FALSE(sheet.isVisible());
}

// The closed sheet still exists here and could still hear the controller. A late sign-in must not
// emit finished() again or turn the result from Rejected into Accepted.
TEST_F(SignInSheet, ASignInAfterItWasClosedFinishesNothingMore) {
    int finished = 0;
    QObject::connect(&sheet, &QDialog::finished, [&finished] { ++finished; });
    qobject_cast<QAbstractButton*>(sheet.findChild<QWidget*>(QStringLiteral("close")))->click();
    fake.setIsSignedIn(true);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// Built without the fixture, because the user has to be signed in before the sheet is made. The
// sheet closes on a change to signed in, not on finding the value already true.
TEST(SignInSheetOpenedSignedIn, StaysOpenUntilClosedAndIgnoresASignOut) {
    FakeUiController fake;
    fake.setIsSignedIn(true);
    AccountAccessSheet sheet(fake);
    sheet.show();
    // Makes the controller report a change while isSignedIn is true; a sheet that looked only at
    // the current value would close here.
    fake.setAuthError(QStringLiteral("Network error"));
    EXPECT_TRUE(sheet.isVisible()) << "the value it already had";
    fake.setIsSignedIn(false);
    EXPECT_TRUE(sheet.isVisible()) << "a change to false";
    sheet.findChild<QWidget*>(QStringLiteral("close"))->setFocus();
    qobject_cast<QAbstractButton*>(sheet.findChild<QWidget*>(QStringLiteral("close")))->click();
    EXPECT_FALSE(sheet.isVisible());
}

// The earlier error has to exist before the sheet shows, so the fixture, which shows it at once,
// does not fit. Building the sheet calls nothing; its first show clears the error.
TEST(SignInSheetShown, ClearsAnEarlierErrorEachTimeItIsShown) {
    FakeUiController fake;
    fake.setAuthError(QStringLiteral("Earlier failure"));
    AccountAccessSheet sheet(fake);
    EXPECT_THAT(fake.calls(), IsEmpty()) << "nothing before it shows";
    sheet.show();
    EXPECT_THAT(fake.calls(), ElementsAre("clearAuthError()"));
    EXPECT_EQ(fake.authError(), std::nullopt);
    EXPECT_FALSE(sheet.findChild<QWidget*>(QStringLiteral("authError"))->isVisible());

    fake.setAuthError(QStringLiteral("The password is wrong."));
    // Hiding without closing does not end the presentation. Showing it again must keep the error,
    // or the user would lose a message not yet dealt with.
    sheet.hide();  // as when its window is minimised and restored: the same presentation
    sheet.show();
    EXPECT_EQ(fake.authError(), QStringLiteral("The password is wrong."));
    EXPECT_TRUE(sheet.findChild<QWidget*>(QStringLiteral("authError"))->isVisible());
}

TEST(SignInSheetShown, IsWindowModalAndFixedAt520Wide) {
    FakeUiController fake;
    AccountAccessSheet sheet(fake);
    sheet.show();
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 520);
    EXPECT_EQ(sheet.findChild<QWidget*>(QStringLiteral("close"))->accessibleName(), "Close");
    EXPECT_EQ(taggedSymbol(sheet.findChild<QWidget*>(QStringLiteral("google"))), "g.circle.fill");
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("footnote"))->text(),
              "Your account unlocks transcription while your on-device audio remains on this computer.");
}

// ---- Through the gate, which opens and deletes the sheet as every presenter does ----

class GateSheet : public ::testing::Test {
protected:
    // Only the gate is shown here; no sheet exists until open() is called.
    GateSheet() { gate.show(); }
    ~GateSheet() override { fake.releaseCalls(); }

    // Clicks the gate's own button and returns the sheet it then holds. The result is null if
    // there is none or it is of another class.
    AccountAccessSheet* open() {
        gate.signInButton()->click();
        return qobject_cast<AccountAccessSheet*>(gate.signInSheet());
    }
    // deleteLater() waits for an event loop, which these tests do not run. This delivers the
    // pending deletions of all objects at once.
    static void deletePending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    FakeUiController fake;
    // Declared after the controller its factory uses, so the gate and any sheet it still parents
    // are destroyed first.
    AccountGateView gate{accountAccessSheetFactory(fake)};
};

TEST_F(GateSheet, OpensOneWindowModalSheetAndDeletesItWhenClosed) {
    // A QPointer turns null when its object is deleted, which is how the deletion is checked below
    // without touching freed memory.
    QPointer<AccountAccessSheet> sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &gate);
    // click() is a direct call that window modality does not block, so the gate itself has to keep
    // to one sheet.
    gate.signInButton()->click();
    EXPECT_EQ(gate.signInSheet(), sheet) << "a second sheet while one shows";

    sheet->reject();
    deletePending();
    EXPECT_EQ(sheet, nullptr);
    EXPECT_FALSE(gate.showingSignIn());
}

TEST_F(GateSheet, ReopeningShowsNoErrorAndEmptyFields) {
    fake.setSignInFailure(QStringLiteral("The password is wrong."));
    AccountAccessSheet* first = open();
    QTest::keyClicks(first->findChild<QLineEdit*>(QStringLiteral("email")),
                     QStringLiteral("ada@example.org"));
    QTest::keyClicks(first->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("1234567"));
    first->submitEmail();
    // Makes sure there is an error to clear; without one the checks on the second sheet would
    // prove nothing.
    ASSERT_EQ(fake.authError(), QStringLiteral("The password is wrong."));
    first->reject();
    // The first sheet is gone after this and its plain pointer must not be used again. The error
    // lives in the controller and outlasts it, so the second sheet has to clear it on showing.
    deletePending();

    AccountAccessSheet* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(fake.authError(), std::nullopt);
    EXPECT_FALSE(second->findChild<QWidget*>(QStringLiteral("authError"))->isVisible());
    EXPECT_EQ(second->findChild<QLineEdit*>(QStringLiteral("email"))->text(), "");
    EXPECT_EQ(second->findChild<QLineEdit*>(QStringLiteral("password"))->text(), "");
}

// The sign-in belongs to the controller, not the sheet: closing neither waits for it nor cancels
// it.
TEST_F(GateSheet, ClosingWhileASignInRunsLetsItFinishInTheController) {
    fake.holdCalls();
    QPointer<AccountAccessSheet> sheet = open();
    sheet->submitGoogle();
    qobject_cast<QAbstractButton*>(sheet->findChild<QWidget*>(QStringLiteral("close")))->click();
    deletePending();
    EXPECT_EQ(sheet, nullptr) << "closable while submitting";

    // The call ends with its sheet already deleted, so its completion must not reach into the
    // sheet, yet the user still ends up signed in.
    fake.releaseCalls();
    EXPECT_TRUE(fake.isSignedIn());
}

TEST_F(GateSheet, ShowsTheGatePage) {
    EXPECT_EQ(taggedSymbol(gate.findChild<QLabel*>(QStringLiteral("gateSymbol"))),
              "person.crop.circle.badge.checkmark");
    EXPECT_EQ(gate.findChild<QLabel*>(QStringLiteral("gateTitle"))->text(), "Sign in to continue");
    EXPECT_EQ(gate.findChild<QLabel*>(QStringLiteral("gateText"))->text(),
              "Cloud, on-device and BYOK transcription all require a Pelm account.");
    EXPECT_EQ(gate.signInButton()->text(), "Sign in to Pelm");
}

}  // namespace
}  // namespace pelm
