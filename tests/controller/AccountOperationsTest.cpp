// Sign-in and sign-out on the controller, and what a failed sign-in shows and reports.

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "app/controller/AccountErrors.h"

namespace pelm {
namespace {

using testing::ControllerFixture;
using testing::runTask;

// Each error goes through two functions: the analytics label must match exactly, while the text
// for the user only has to be non-empty and unlike the texts of the other six cases.
TEST(AccountErrors, EveryCaseHasItsOwnTextAndTheLabelOfTheTable) {
    struct Case {
        // The variant stores each error by value as its own type. A list of plain std::exception
        // objects would slice off the derived part, and with it what the functions under test tell
        // the cases apart by.
        std::variant<AuthError, TransportError, std::runtime_error> error;
        QString label;
    };
    const std::vector<Case> cases{
        {AuthError::providerError(QStringLiteral("INVALID_PASSWORD")), QStringLiteral("INVALID_PASSWORD")},
        {AuthError::network(QStringLiteral("HTTP 503")), QStringLiteral("network")},
        {AuthError::notConfigured(), QStringLiteral("not_configured")},
        {AuthError::invalidToken(), QStringLiteral("invalid_token")},
        {AuthError::userCanceled(), QStringLiteral("AuthError")},
        {TransportError(QStringLiteral("timed out")), QStringLiteral("TransportError")},
        {std::runtime_error("Disk full. Free some space."), QStringLiteral("Error")},
    };
    std::set<QString> texts;
    for (const Case& c : cases) {
        // The explicit return type is needed: std::visit wants one type from all alternatives, and
        // plain auto would return a copy of a different type for each. The reference points into
        // c.error, so it is good for this pass of the loop.
        const std::exception& error =
            std::visit([](const auto& e) -> const std::exception& { return e; }, c.error);
        SCOPED_TRACE(error.what());
        EXPECT_EQ(analyticsErrorLabel(error), c.label);
        const QString text = friendlyAuthError(error);
        EXPECT_FALSE(text.isEmpty());
        texts.insert(text);
    }
    // The set keeps equal texts once, so two cases with the same words would leave 6 texts against
    // 7 cases.
    EXPECT_EQ(texts.size(), cases.size());  // no generic text shared by two cases
    // An error of no known kind shows the first sentence of its own message, without the full stop
    // that ended it.
    EXPECT_EQ(friendlyAuthError(std::runtime_error("Disk full. Free some space.")),
              QStringLiteral("Disk full"));
}

// A full stop is dropped only where another sentence follows it: "One. Two." gives "One", but a
// text of a single sentence comes back whole. An empty text stays empty.
TEST(AccountErrors, TheFirstSentenceKeepsAFinalFullStop) {
    EXPECT_EQ(firstSentence(QStringLiteral("The operation couldn't be completed.")),
              QStringLiteral("The operation couldn't be completed."));
    EXPECT_EQ(firstSentence(QStringLiteral("One. Two.")), QStringLiteral("One"));
    EXPECT_EQ(firstSentence(QString()), QString());
}

// Builds the answer of a successful sign-in. The fixed "id-token" is what the analytics lists
// below show after "identify", and nullopt makes a token that carries no address. The flag for the
// next start keeps its default, which the keychain test relies on to mean "kept".
AuthToken token(std::optional<QString> email) {
    AuthToken result;
    result.idToken = QStringLiteral("id-token");
    result.userEmail = std::move(email);
    return result;
}

TEST(EmailSignIn, SuccessSignsInWithTheTokensAddressOrTheTypedOne) {
    struct Case {
        std::optional<QString> tokenEmail;
        QString expected;
    };
    // The address in the token wins over the typed one; "typed@x" is used only when the token has
    // none. Each case gets a new fixture, so the events of the first cannot show up in the second.
    for (const Case& c : {Case{QStringLiteral("from@token"), QStringLiteral("from@token")},
                          Case{std::nullopt, QStringLiteral("typed@x")}}) {
        ControllerFixture f;
        f.auth.signInAnswer = token(c.tokenEmail);
        runTask(f.controller.signInWithEmail(QStringLiteral("typed@x"), QStringLiteral("pw"), true));
        EXPECT_TRUE(f.controller.isSignedIn());
        EXPECT_EQ(f.controller.signedInEmail(), c.expected);
        EXPECT_EQ(f.controller.authError(), std::nullopt);
        // The list is compared whole and in order: the user is identified first, then the sign-in
        // is reported. Nothing else may be sent, so an event carrying the typed address would fail
        // here.
        EXPECT_EQ(f.analytics.events, (QStringList{QStringLiteral("identify id-token"),
                                                   QStringLiteral("signInCompleted email")}));
    }
}

// A sign-in the keychain did not keep is done, and says so until the next sign-in or the sign-out.
TEST(EmailSignIn, ASignInTheKeychainDidNotKeepIsShownAsSuch) {
    ControllerFixture f;
    AuthToken notKept = token(QStringLiteral("ada@x"));
    notKept.keptForNextStart = false;
    f.auth.signInAnswer = notKept;
    runTask(f.controller.signInWithEmail(QStringLiteral("ada@x"), QStringLiteral("pw"), false));
    // Failing to store the sign-in does not undo it: the user is signed in for now, and only
    // signInKept() tells the difference.
    EXPECT_TRUE(f.controller.isSignedIn());
    EXPECT_FALSE(f.controller.signInKept());

    f.auth.signInAnswer = token(QStringLiteral("ada@x"));
    runTask(f.controller.signInWithEmail(QStringLiteral("ada@x"), QStringLiteral("pw"), false));
    EXPECT_TRUE(f.controller.signInKept());

    // The flag has to be false again before the sign-out. After the second sign-in it is already
    // true, so without this third one the last check would pass even if signOut() left the flag
    // alone.
    f.auth.signInAnswer = notKept;
    runTask(f.controller.signInWithEmail(QStringLiteral("ada@x"), QStringLiteral("pw"), false));
    runTask(f.controller.signOut());
    EXPECT_TRUE(f.controller.signInKept());
}

TEST(EmailSignIn, AFailureShowsItsTextAndLeavesTheSignInAsItWas) {
    ControllerFixture f;  // the provider has no e-mail sign-in and no user: notConfigured
    runTask(f.controller.signInWithEmail(QStringLiteral("a@b"), QStringLiteral("pw"), false));
    EXPECT_FALSE(f.controller.isSignedIn());
    // The expected text comes from the error itself, so its wording can change without breaking
    // this test. Only the label after the colon in the event is fixed here.
    EXPECT_EQ(f.controller.authError(), AuthError::notConfigured().userMessage());
    EXPECT_EQ(f.analytics.events, QStringList{QStringLiteral("signInFailed email:not_configured")});

    // The next attempt clears the text first; a success leaves none.
    f.auth.signInAnswer = token(QStringLiteral("a@b"));
    runTask(f.controller.signInWithEmail(QStringLiteral("a@b"), QStringLiteral("pw"), false));
    EXPECT_EQ(f.controller.authError(), std::nullopt);

    f.auth.signInAnswer = AuthError::providerError(QStringLiteral("INVALID_PASSWORD"));
    runTask(f.controller.signInWithEmail(QStringLiteral("a@b"), QStringLiteral("bad"), false));
    // The successful attempt in between signed the user in, and a wrong password on a later
    // attempt must not sign them out.
    EXPECT_TRUE(f.controller.isSignedIn());  // kept
    // The service's code in words on the sheet; the code itself for analytics.
    EXPECT_EQ(f.controller.authError(), QStringLiteral("The e-mail address or the password is wrong."));
    // Only the last event is compared, because the list already holds the first failure and the
    // two events of the success.
    EXPECT_EQ(f.analytics.events.back(), QStringLiteral("signInFailed email:INVALID_PASSWORD"));
    f.controller.clearAuthError();
    EXPECT_EQ(f.controller.authError(), std::nullopt);
}

// The sheet tells a failure about the field to correct: the controller gives it with the text, and a
// fault of the service (no reply, or none it could use) is about no field.
TEST(EmailSignIn, AFailureSaysWhatItIsAbout) {
    struct Case {
        const char* name;
        // The token is the first alternative only to match the type of the fixture's answer; all
        // five cases hold an error.
        std::variant<AuthToken, AuthError, TransportError> answer;
        SignInFault fault;
    };
    const Case cases[] = {
        {"an account with that address exists", AuthError::providerError(QStringLiteral("EMAIL_EXISTS")),
         SignInFault::email},
        {"no valid address", AuthError::providerError(QStringLiteral("INVALID_EMAIL")), SignInFault::email},
        {"a wrong password", AuthError::providerError(QStringLiteral("INVALID_PASSWORD")),
         SignInFault::password},
        {"the service out of reach", TransportError(QStringLiteral("connection refused")),
         SignInFault::service},
        {"the service failing", AuthError::network(QStringLiteral("HTTP 503")), SignInFault::service},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        f.auth.signInAnswer = c.answer;
        runTask(f.controller.signInWithEmail(QStringLiteral("a@b"), QStringLiteral("secret"), true));
        EXPECT_TRUE(f.controller.authError().has_value());
        // The fault is read while the text is still shown, because clearing the error resets both
        // together.
        EXPECT_EQ(f.controller.authErrorFault(), c.fault);
        f.controller.clearAuthError();
        // With no error shown the fault reads service, the same value as for a real fault of the
        // service. A caller therefore has to look at authError() first; the fault alone does not
        // say whether anything failed.
        EXPECT_EQ(f.controller.authErrorFault(), SignInFault::service) << "nothing shown, nothing named";
    }
}

TEST(EmailSignIn, TheFlowsAnswerForTheAccountAndItsCreation) {
    // The last argument gives the controller the sign-in flows. With them in place, e-mail sign-in
    // goes to signInFlows and not to auth, and the third argument of signInWithEmail picks the
    // flow: true logs "create", false logs "email".
    ControllerFixture f(true, nullptr, std::nullopt, nullptr, true);
    f.auth.signInAnswer = token(QStringLiteral("never@used"));  // the stored sign-in is not asked
    // A token without an address makes the typed one show, so the check on "old@x" proves that the
    // second call replaced the account of the first.
    f.signInFlows.answer = token(std::nullopt);
    runTask(f.controller.signInWithEmail(QStringLiteral("new@x"), QStringLiteral("pw"), true));
    runTask(f.controller.signInWithEmail(QStringLiteral("old@x"), QStringLiteral("pw"), false));
    EXPECT_EQ(f.signInFlows.calls, (QStringList{QStringLiteral("create"), QStringLiteral("email")}));
    EXPECT_EQ(f.controller.signedInEmail(), QStringLiteral("old@x"));
    // Creating an account and signing in to one are reported by the same event, hence two of them.
    EXPECT_EQ(f.analytics.events.count(QStringLiteral("signInCompleted email")), 2);
}

TEST(GoogleSignIn, OutcomesTable) {
    struct Case {
        const char* name;
        std::variant<AuthToken, AuthError> answer;
        bool signedIn;
        std::optional<QString> email;
        std::optional<QString> authError;
        QStringList events;
    };
    // In the first case the address stays empty, since there is no typed one to fall back on as
    // with e-mail. Closing the window counts as no failure: no text and no event. For the bad
    // redirect the user reads a plain sentence, while analytics gets the provider's message
    // unchanged.
    const std::vector<Case> cases{
        {"success without an address",
         token(std::nullopt),
         true,
         std::nullopt,
         std::nullopt,
         {QStringLiteral("identify id-token"), QStringLiteral("signInCompleted google")}},
        {"success",
         token(QStringLiteral("g@x")),
         true,
         QStringLiteral("g@x"),
         std::nullopt,
         {QStringLiteral("identify id-token"), QStringLiteral("signInCompleted google")}},
        {"window closed", AuthError::userCanceled(), false, std::nullopt, std::nullopt, {}},
        {"offline",
         AuthError::network(QStringLiteral("offline")),
         false,
         std::nullopt,
         AuthError::network(QStringLiteral("offline")).userMessage(),
         {QStringLiteral("signInFailed google:network")}},
        {"a redirect that does not fit",
         AuthError::providerError(QStringLiteral("OAuth callback missing code or state mismatch")),
         false,
         std::nullopt,
         QStringLiteral("The sign-in in the browser did not finish — try again."),
         {QStringLiteral("signInFailed google:OAuth callback missing code or state mismatch")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f(true, nullptr, std::nullopt, nullptr, true);
        f.signInFlows.answer = c.answer;
        runTask(f.controller.signInWithGoogle());
        EXPECT_EQ(f.controller.isSignedIn(), c.signedIn);
        EXPECT_EQ(f.controller.signedInEmail(), c.email);
        EXPECT_EQ(f.controller.authError(), c.authError);
        EXPECT_EQ(f.analytics.events, c.events);
    }
}

TEST(GoogleSignIn, WithoutFirebaseItSaysSoWithoutSigningIn) {
    // The default fixture comes without the sign-in flows, and Google sign-in has no other way to
    // go. The attempt still ends in a text and a reported failure.
    ControllerFixture f;
    runTask(f.controller.signInWithGoogle());
    EXPECT_EQ(f.controller.authError(), QStringLiteral("Google sign-in requires Firebase"));
    EXPECT_FALSE(f.controller.isSignedIn());
    EXPECT_EQ(f.analytics.events, QStringList{QStringLiteral("signInFailed google:not_configured")});
}

TEST(SignOut, ForgetsTheUserAndListsTheAccountIssue) {
    ControllerFixture f;
    f.auth.signInAnswer = token(QStringLiteral("a@b"));
    runTask(f.controller.signInWithEmail(QStringLiteral("a@b"), QStringLiteral("pw"), false));
    // Drops the events of the sign-in, so that the list below can be compared whole with the
    // single "reset".
    f.analytics.events.clear();

    runTask(f.controller.signOut());
    EXPECT_EQ(f.auth.signOuts, 1);
    EXPECT_FALSE(f.controller.isSignedIn());
    EXPECT_EQ(f.controller.signedInEmail(), std::nullopt);
    EXPECT_EQ(f.analytics.events, QStringList{QStringLiteral("reset")});
    const auto issues = f.controller.setupIssues();
    // Searches the list for the account issue, because the fixture may have other setup issues and
    // their order does not matter here.
    EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const PelmSetupIssue& issue) {
        return issue.kind == PelmSetupIssue::Kind::account;
    }));
}

}  // namespace
}  // namespace pelm
