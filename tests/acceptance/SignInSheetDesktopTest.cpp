// The built `pelm` started signed out, its sign-in service a local server that refuses the password, used
// as a keyboard and screen-reader user uses it: real keys fill in the gate's sign-in sheet and press "Sign
// in with email" with Space; the accessibility bus tells where the keyboard is and what is heard.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QStringList>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "acceptance/AccessibleControls.h"
#include "acceptance/PelmProgram.h"
#include "auth/FakeAuthServer.h"
#include "support/AccessibilityBus.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/ScreenReaderSuite.h"
#include "support/WindowManager.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::AccessibleObject;
using testing::runFor;
using testing::runUntil;

constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kShift = 56;
constexpr std::uint16_t kTwo = 19;  // with Shift: "@" on the session's US layout
constexpr std::uint16_t kReturn = 36;
const char* const kSignInPath = "/v1/accounts:signInWithPassword";
const char* const kSignUpPath = "/v1/accounts:signUp";
const QString kRefusal = QStringLiteral("The e-mail address or the password is wrong.");

// The macOS virtual key code that types `character` on a US layout (lower-case letters, digits and ".").
std::uint16_t keyFor(QChar character) {
    static const QString letters = QStringLiteral("asdfhgzxcv_bqweryt123465=97-80]ou[ip_lj'k;\\,/nm.");
    const qsizetype code = letters.indexOf(character);
    if (code < 0 || character == QLatin1Char('_')) {
        throw std::invalid_argument("no key types " + QString(character).toStdString());
    }
    return static_cast<std::uint16_t>(code);
}

// A port on this computer where nothing listens: the gateway, which these tests do not use.
int closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) {
        throw std::runtime_error("no free port");
    }
    return probe.serverPort();
}

class SignInSheetOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
        ASSERT_TRUE(windowManager.running()) << "openbox did not start";
        ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    }

    void TearDown() override {
        if (HasFailure() && pelm) {
            std::fprintf(stderr, "--- pelm's log:\n%s\n---\n", qPrintable(pelm->log()));
        }
    }

    // Starts pelm signed out, its sign-in service at `signInService` (its gateway nowhere), and opens the
    // gate's sign-in sheet.
    void openTheSignInSheet(const QUrl& signInService) {
        home.signOut();
        home.pointSignInAt(signInService);
        pelm = std::make_unique<testing::PelmProcess>(home.environment(closedPort()));
        controls = std::make_unique<testing::AccessibleControls>(pelm->pid());
        click(shown(QStringLiteral("push button"), QStringLiteral("Sign in to Pelm")));
    }

    // Types "ada@pelm.test" into `email` and "secret1" into `password`, moving from one to the other with
    // Tab.
    void fillIn(const AccessibleObject& email, const AccessibleObject& password) {
        tabTo(email);
        type(QStringLiteral("ada@pelm.test"));
        keyboard.tap(kTab);
        runUntil([&] { return controls->isFocused(password); }, 10s);
        type(QStringLiteral("secret1"));
        runUntil([&] { return controls->text(email) == QStringLiteral("ada@pelm.test"); }, 10s);
    }

    // Types `text` key by key.
    void type(const QString& text) {
        for (const QChar character : text) {
            if (character == QLatin1Char('@')) {
                keyboard.chord({kShift}, kTwo);
            } else {
                keyboard.tap(keyFor(character));
            }
        }
        keyboard.sync();
    }

    // The control of one of `roles` named `name` once pelm shows it.
    AccessibleObject shown(const QStringList& roles, const QString& name) {
        std::optional<AccessibleObject> found;
        runUntil(
            [&] {
                for (const QString& role : roles) {
                    found = found ? found : controls->find(role, name);
                }
                return found.has_value();
            },
            60s);
        return *found;
    }
    AccessibleObject shown(const QString& role, const QString& name) {
        return shown(QStringList{role}, name);
    }

    void click(const AccessibleObject& control) {
        const QRect place = controls->screenRect(control);
        keyboard.click(place.center().x(), place.center().y());
    }

    // Starts pelm signed out, its sign-in service `server` refusing the password once released (it holds the
    // answer), and opens the sign-in sheet.
    void startSignedOutAndOpenTheSheet(testing::FakeAuthServer& server) {
        server.reply(kSignInPath,
                     {400, R"({"error":{"code":400,"message":"INVALID_PASSWORD","errors":[]}})"});
        server.hold(kSignInPath);
        openTheSignInSheet(server.baseUrl());
    }

    // Tabs until `control` has the keyboard, as a user does (the sheet's controls are few).
    void tabTo(const AccessibleObject& control) {
        for (int press = 0; press < 20 && !controls->isFocused(control); ++press) {
            keyboard.tap(kTab);
            keyboard.sync();
            runFor(150ms);
        }
        runUntil([&] { return controls->isFocused(control); }, 5s);
    }

    // A refusal of "Create account with email": its text, and the field it names and hands the keyboard to
    // (none: a fault of the service).
    struct Refusal {
        const char* name;
        QString text;
        std::optional<AccessibleObject> field;
    };
    struct AccountCreation {
        AccessibleObject email;
        AccessibleObject password;
        AccessibleObject submit;
        // The address has an account; then `server` is gone (the caller resets it): out of reach.
        std::vector<Refusal> refusals;
    };
    // Starts pelm signed out, its sign-in service `server` answering that the address has an account, and
    // fills in the sheet to create one.
    AccountCreation fillInAnAccountThatExists(testing::FakeAuthServer& server) {
        server.reply(kSignUpPath, {400, R"({"error":{"code":400,"message":"EMAIL_EXISTS","errors":[]}})"});
        openTheSignInSheet(server.baseUrl());
        const AccessibleObject email = shown(QStringLiteral("text"), QStringLiteral("Email"));
        const AccessibleObject password =
            shown({QStringLiteral("password text"), QStringLiteral("text")}, QStringLiteral("Password"));
        click(shown(QStringLiteral("radio button"), QStringLiteral("Create account")));
        const AccessibleObject submit =
            shown(QStringLiteral("push button"), QStringLiteral("Create account with email"));
        fillIn(email, password);
        return {email,
                password,
                submit,
                {{"an account with that address exists",
                  QStringLiteral("An account with this e-mail address already exists."), email},
                 {"the sign-in service out of reach",
                  QStringLiteral(
                      "Pelm could not reach the sign-in service \u2014 check your internet connection."),
                  std::nullopt}}};
    }

    testing::DesktopKeyboard keyboard;
    testing::WindowManager windowManager;
    testing::AccessibilityBus bus;
    testing::PelmHome home;
    std::unique_ptr<testing::PelmProcess> pelm;
    std::unique_ptr<testing::AccessibleControls> controls;
};

// Space on "Sign in with email" keeps the keyboard there while the request runs (the button is busy, not
// disabled: a disabled one would hand the focus to the sheet's first control, "Close", and the next Space
// would close the sheet); after the refusal the keyboard is on the password to correct, and the refusal is
// heard tied to it, once: the field's description, told with its change event, heard as the field takes
// the keyboard.
TEST_F(SignInSheetOnTheDesktop, SpaceOnSignInWithEmailKeepsTheKeyboardAndTheRefusalIsHeardAboutThePassword) {
    testing::FakeAuthServer server;
    startSignedOutAndOpenTheSheet(server);
    const AccessibleObject email = shown(QStringLiteral("text"), QStringLiteral("Email"));
    const AccessibleObject password =
        shown({QStringLiteral("password text"), QStringLiteral("text")}, QStringLiteral("Password"));
    const AccessibleObject submit =
        shown(QStringLiteral("push button"), QStringLiteral("Sign in with email"));
    const AccessibleObject close = shown(QStringLiteral("push button"), QStringLiteral("Close"));
    const AccessibleObject createAccount =
        shown(QStringLiteral("radio button"), QStringLiteral("Create account"));
    const AccessibleObject signInMode = shown(QStringLiteral("radio button"), QStringLiteral("Sign in"));
    runUntil([&] { return controls->isFocused(email); }, 30s);
    // What a screen reader calls pelm's object at `path`.
    const auto nameOf = [&](const QString& path) {
        return controls->name(AccessibleObject{submit.service, path}).toStdString() + " (" +
               path.toStdString() + ")";
    };

    // A screen reader's listening: Tab moves the focus and its states; switching the sheet's mode renames
    // its submit button.
    const auto tab = [this] {
        keyboard.tap(kTab);
        keyboard.sync();
    };
    testing::FocusEvents focus(bus, tab);
    testing::StateChanges states(bus, tab);
    bool creating = false;
    testing::PropertyChanges properties(bus, [&] {
        creating = !creating;
        click(creating ? createAccount : signInMode);
    });
    click(signInMode);
    runUntil([&] { return controls->name(submit) == QStringLiteral("Sign in with email"); }, 10s);

    fillIn(email, password);
    keyboard.tap(kTab);
    runUntil([&] { return controls->isFocused(submit); }, 10s);

    // The events of the keys so far may still be on their way: heard before the Space, not after it.
    runFor(500ms);
    focus.clear();
    states.clear();
    properties.clear();
    keyboard.tap(kSpace);
    keyboard.sync();
    runUntil([&] { return server.requestCount(kSignInPath) == 1; }, 30s);
    runFor(500ms);
    EXPECT_TRUE(controls->isFocused(submit)) << "while the sign-in runs, the keyboard stays on the button";
    EXPECT_FALSE(controls->isFocused(close));
    for (const QString& path : focus.paths()) {
        EXPECT_EQ(path.toStdString(), submit.path.toStdString())
            << "the focus moved while the sign-in runs, to " << nameOf(path);
    }

    server.release();
    EXPECT_NO_THROW(runUntil(
        [&] { return properties.of(QStringLiteral("accessible-description")).contains(password.path); }, 30s))
        << "no change of the password's description was heard";
    runFor(500ms);
    EXPECT_TRUE(controls->isFocused(password) || controls->isFocused(submit)) << "after the answer";
    EXPECT_FALSE(controls->isFocused(close));
    for (const QString& path : focus.paths()) {
        EXPECT_TRUE(path == submit.path || path == password.path) << "the focus went to " << nameOf(path);
    }
    // Tied to its field: the password's description is the refusal, heard with the field as the keyboard
    // goes there, and only so: no notification says it a second time.
    EXPECT_NO_THROW(runUntil([&] { return controls->isFocused(password); }, 10s));
    EXPECT_EQ(controls->description(password).toStdString(), kRefusal.toStdString());
    EXPECT_FALSE(controls->find(QString::fromLatin1(testing::kNotificationRoleName)))
        << "the refusal is heard twice";
    // What the keys typed is what was sent, once.
    const std::vector<testing::FakeAuthServer::Request> requests = server.requests(kSignInPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests.front().body.find("\"ada@pelm.test\""), std::string::npos) << requests.front().body;
    EXPECT_NE(requests.front().body.find("\"secret1\""), std::string::npos);
}

// The same sheet with Debian's screen reader running, one for the suite's tests.
using SignInSheetHeardByAScreenReader = testing::ScreenReaderSuite<SignInSheetOnTheDesktop>;

// Return in the password field with a wrong password, the sign-in service answering a moment later: the
// refusal is spoken, naming the field, and the keyboard stays in the field to correct it.
TEST_F(SignInSheetHeardByAScreenReader, ARefusalAfterReturnInThePasswordIsSpokenAboutThePassword) {
    testing::FakeAuthServer server;
    startSignedOutAndOpenTheSheet(server);
    const AccessibleObject email = shown(QStringLiteral("text"), QStringLiteral("Email"));
    const AccessibleObject password =
        shown({QStringLiteral("password text"), QStringLiteral("text")}, QStringLiteral("Password"));
    runUntil([&] { return controls->isFocused(email); }, 30s);
    fillIn(email, password);
    startListening();

    keyboard.tap(kReturn);
    keyboard.sync();
    runUntil([&] { return server.requestCount(kSignInPath) == 1; }, 30s);
    server.release();
    expectHeard(QStringLiteral("Password: ") + kRefusal);
    EXPECT_TRUE(controls->isFocused(password)) << "the keyboard left the password";
}

// Return in the password when creating an account for an address that has one: the keyboard goes to the
// e-mail field to correct it, and the refusal is spoken once, with that field.
TEST_F(SignInSheetHeardByAScreenReader, ARefusalAboutTheEmailAfterReturnInThePasswordTakesTheKeyboardThere) {
    testing::FakeAuthServer server;
    const AccountCreation sheet = fillInAnAccountThatExists(server);
    ASSERT_TRUE(controls->isFocused(sheet.password));
    startListening();

    keyboard.tap(kReturn);
    keyboard.sync();
    EXPECT_NO_THROW(runUntil([&] { return controls->isFocused(sheet.email); }, 30s))
        << "the keyboard stayed in the password";
    // With the field as it takes the keyboard, its description, and only so.
    const QString refusal = sheet.refusals.front().text;
    expectHeard(refusal);
    screenReader->waitUntilQuiet(1s, 30s);
    EXPECT_EQ(screenReader->said().filter(refusal).size(), 1) << screenReader->transcript();
}

// Space on "Create account with email": a refusal is spoken once wherever the keyboard goes. An account with
// that address exists: the keyboard goes to the e-mail field, and the refusal is spoken with it. The sign-in
// service out of reach: the refusal is spoken naming no field, and the keyboard stays on the button.
TEST_F(SignInSheetHeardByAScreenReader, ARefusalIsSpokenNamingTheFieldItConcernsOrNoneForTheService) {
    auto server = std::make_unique<testing::FakeAuthServer>();
    const AccountCreation sheet = fillInAnAccountThatExists(*server);
    for (const Refusal& c : sheet.refusals) {
        SCOPED_TRACE(c.name);
        if (!c.field) {
            server.reset();  // its port closes: nothing answers there any more
        }
        tabTo(sheet.submit);
        startListening();
        keyboard.tap(kSpace);
        keyboard.sync();
        const AccessibleObject keyboardAfter = c.field ? *c.field : sheet.submit;
        EXPECT_NO_THROW(runUntil([&] { return controls->isFocused(keyboardAfter); }, 30s))
            << "the keyboard is not on " << controls->name(keyboardAfter).toStdString();
        // Orca speaks the dash by its name: the words on either side of it.
        const QString firstWords = c.text.section(QChar(0x2014), 0, 0).trimmed();
        expectHeard(firstWords);
        screenReader->waitUntilQuiet(1s, 30s);
        EXPECT_EQ(screenReader->said().filter(firstWords).size(), 1) << screenReader->transcript();
        for (const AccessibleObject& field : {sheet.email, sheet.password}) {
            if (!c.field || c.field->path != field.path) {
                EXPECT_FALSE(screenReader->hasSaid(controls->name(field) + QStringLiteral(": ") + firstWords))
                    << screenReader->transcript();
            }
        }
    }
}

// A refusal is told about what it concerns, and the keyboard goes there. Creating an account for an address
// that has one: the e-mail field is described with it and gets the keyboard. Then the sign-in service out of
// reach: a notification naming no field says it, and the keyboard stays on the button, to try again.
TEST_F(SignInSheetOnTheDesktop, ARefusalNamesTheFieldItConcernsAndNoFieldWhenTheServiceIsOutOfReach) {
    auto server = std::make_unique<testing::FakeAuthServer>();
    const AccountCreation sheet = fillInAnAccountThatExists(*server);
    const AccessibleObject& email = sheet.email;
    const AccessibleObject& password = sheet.password;
    const AccessibleObject& submit = sheet.submit;
    for (const Refusal& c : sheet.refusals) {
        SCOPED_TRACE(c.name);
        if (!c.field) {
            server.reset();  // its port closes: nothing answers there any more
        }
        tabTo(submit);
        keyboard.tap(kSpace);
        keyboard.sync();
        // The keyboard goes to the field to correct, described with the refusal, which is heard with it
        // and no notification; or it stays on the button, and a notification naming no field says it.
        const AccessibleObject keyboardAfter = c.field ? *c.field : submit;
        EXPECT_NO_THROW(runUntil(
            [&] {
                return controls->isFocused(keyboardAfter) &&
                       (c.field ? controls->description(*c.field) == c.text
                                : controls->find(QString::fromLatin1(testing::kNotificationRoleName))
                                      .has_value());
            },
            30s))
            << "the refusal was not shown, or the keyboard is not on "
            << controls->name(keyboardAfter).toStdString();
        const std::optional<AccessibleObject> notification =
            controls->find(QString::fromLatin1(testing::kNotificationRoleName));
        EXPECT_EQ(notification ? controls->name(*notification).toStdString() : std::string(),
                  c.field ? std::string() : c.text.toStdString());
        // Described with the refusal: that field, and no other.
        for (const AccessibleObject& field : {email, password}) {
            EXPECT_EQ(controls->description(field) == c.text, c.field && c.field->path == field.path)
                << controls->name(field).toStdString() << " described as \""
                << controls->description(field).toStdString() << '"';
        }
    }
}

}  // namespace
}  // namespace pelm
