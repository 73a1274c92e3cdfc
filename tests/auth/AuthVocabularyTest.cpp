// The sign-in vocabulary: tokens and their expiry, errors, and the provider used without a configuration.
#include <gmock/gmock.h>

#include "AuthTestSupport.h"
#include "auth/AuthError.h"
#include "auth/AuthToken.h"
#include "auth/StubAuthProvider.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::authErrorOf;
using testing::runTask;

// A fixed instant that is handed to isExpiringSoon(), so the expiry cases below give the same
// answer whatever the computer's clock says.
const WallTime kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};

// Only the expiry varies; the other three values are constant. Two calls with the same argument
// therefore describe the same sign-in, which the equality test below relies on.
AuthToken expiringAt(std::optional<WallTime> expiresAt) {
    return AuthToken{QStringLiteral("id"), QStringLiteral("refresh"), expiresAt,
                     QStringLiteral("ada@example.com")};
}

// The sixty-second limit is inclusive: exactly 60 s left counts as expiring soon, 61 s does not.
// The 59.999 s row shows that parts of a second are not rounded away in a harmful direction, an
// expiry in the past still answers true, and a token without a known expiry answers false.
TEST(AuthToken, IsExpiringSoonWithinSixtySecondsOfItsExpiry) {
    struct Case {
        const char* name;
        std::optional<WallTime> expiresAt;
        bool expiringSoon;
    } const cases[] = {
        {"no known expiry", std::nullopt, false},
        {"in 61 s", kNow + 61s, false},
        {"in 60 s exactly", kNow + 60s, true},
        {"in 59.999 s", kNow + 59999ms, true},
        {"in 1 s", kNow + 1s, true},
        {"expired an hour ago", kNow - 1h, true},
        {"in an hour", kNow + 1h, false},
    };
    for (const auto& c : cases) {
        // The current time is an argument, so no row has to wait; the name of the row is printed
        // on failure, since the times alone would not tell which one it was.
        EXPECT_EQ(expiringAt(c.expiresAt).isExpiringSoon(kNow), c.expiringSoon) << c.name;
    }
}

// Each copy differs from the base token in a single field, so a failing inequality points straight
// at the field that the comparison ignores.
TEST(AuthToken, IsEqualOnlyWhenAllFourFieldsAre) {
    const AuthToken token = expiringAt(kNow + 1h);
    AuthToken withoutEmail = token;
    withoutEmail.userEmail.reset();
    AuthToken otherExpiry = token;
    otherExpiry.expiresAt = kNow + 2h;
    AuthToken withoutRefresh = token;
    withoutRefresh.refreshToken.reset();

    // The right-hand token is built separately, so this holds only if the comparison goes by
    // value.
    EXPECT_EQ(token, expiringAt(kNow + 1h));
    EXPECT_NE(token, withoutEmail);
    EXPECT_NE(token, otherExpiry);
    EXPECT_NE(token, withoutRefresh);
}

// The same text "x" under two cases must differ, and so must two texts under one case. Many tests
// compare whole errors with this operator, so a looser one would let a wrong case or text pass
// there.
TEST(AuthError, ComparesCaseAndText) {
    EXPECT_NE(AuthError::network(QStringLiteral("x")), AuthError::providerError(QStringLiteral("x")));
    EXPECT_EQ(AuthError::providerError(QStringLiteral("x")), AuthError::providerError(QStringLiteral("x")));
    EXPECT_NE(AuthError::providerError(QStringLiteral("x")), AuthError::providerError(QStringLiteral("y")));
    EXPECT_EQ(AuthError::userCanceled(), AuthError::userCanceled());
    EXPECT_NE(AuthError::notConfigured(), AuthError::invalidToken());
}

// Each row ties one error to three views of it: the sentence on the screen, the text for the logs
// and the input to correct. For "WEAK_PASSWORD : Password should be…" the screen gets a sentence
// chosen by the code before " : ", the log keeps the whole text and the fault is the password. An
// unlisted text, such as the one about the API key, gets the general refusal.
TEST(AuthError, ReadsAsOnePlainSentenceForTheUserAndAsCaseAndTextInLogsAndIsAboutWhatToCorrect) {
    const char* const wrongCredentials = "The e-mail address or the password is wrong.";
    const char* const browserUnfinished = "The sign-in in the browser did not finish — try again.";
    const char* const unreadable = "The sign-in service gave an answer Pelm cannot read.";
    struct Case {
        AuthError error;
        const char* userMessage;
        const char* logged;
        // Rows that leave this out expect SignInFault::service, as "network: HTTP 503" does. A new
        // row about something the user typed must name its fault, or the check below fails.
        SignInFault fault = SignInFault::service;  // what the user is to correct, if anything
    } const cases[] = {
        {AuthError::network(QStringLiteral("HTTP 503")),
         "The sign-in service is not available right now — try again later.", "network: HTTP 503"},
        {AuthError::notConfigured(), "No account is signed in, or sign-in is not set up on this computer.",
         "notConfigured"},
        {AuthError::userCanceled(), "The sign-in was cancelled.", "userCanceled"},
        {AuthError::invalidToken(), "Your sign-in has expired — sign in again.", "invalidToken"},
        // The service's codes, with or without its explanation after " : ".
        {AuthError::providerError(QStringLiteral("INVALID_PASSWORD")), wrongCredentials,
         "providerError: INVALID_PASSWORD", SignInFault::password},
        {AuthError::providerError(QStringLiteral("EMAIL_NOT_FOUND")), wrongCredentials,
         "providerError: EMAIL_NOT_FOUND", SignInFault::password},
        {AuthError::providerError(QStringLiteral("INVALID_LOGIN_CREDENTIALS")), wrongCredentials,
         "providerError: INVALID_LOGIN_CREDENTIALS", SignInFault::password},
        {AuthError::providerError(QStringLiteral("INVALID_EMAIL")), "That is not a valid e-mail address.",
         "providerError: INVALID_EMAIL", SignInFault::email},
        {AuthError::providerError(QStringLiteral("MISSING_EMAIL")), "Enter your e-mail address.",
         "providerError: MISSING_EMAIL", SignInFault::email},
        {AuthError::providerError(QStringLiteral("MISSING_PASSWORD")), "Enter your password.",
         "providerError: MISSING_PASSWORD", SignInFault::password},
        {AuthError::providerError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters")),
         "Choose a password of at least 6 characters.",
         "providerError: WEAK_PASSWORD : Password should be at least 6 characters", SignInFault::password},
        {AuthError::providerError(QStringLiteral("EMAIL_EXISTS")),
         "An account with this e-mail address already exists.", "providerError: EMAIL_EXISTS",
         SignInFault::email},
        {AuthError::providerError(QStringLiteral("USER_DISABLED")), "This account has been turned off.",
         "providerError: USER_DISABLED", SignInFault::email},
        {AuthError::providerError(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has "
                                                 "been temporarily disabled. Try later.")),
         "Too many attempts — wait a few minutes and try again.",
         "providerError: TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled. "
         "Try later."},
        {AuthError::providerError(QStringLiteral("OPERATION_NOT_ALLOWED")),
         "This way of signing in is not available.", "providerError: OPERATION_NOT_ALLOWED"},
        {AuthError::providerError(QStringLiteral("INVALID_IDP_RESPONSE")), browserUnfinished,
         "providerError: INVALID_IDP_RESPONSE"},
        {AuthError::providerError(QStringLiteral("API key not valid. Please pass a valid API key.")),
         "The sign-in service refused the sign-in.",
         "providerError: API key not valid. Please pass a valid API key."},
        // Our own diagnoses of a browser sign-in or a reply that could not be used.
        {AuthError::providerError(QStringLiteral("OAuth callback missing code or state mismatch")),
         browserUnfinished, "providerError: OAuth callback missing code or state mismatch"},
        {AuthError::providerError(QStringLiteral("no callback URL")), browserUnfinished,
         "providerError: no callback URL"},
        {AuthError::providerError(QStringLiteral("ASWebAuthenticationSession.start() returned false")),
         "The browser could not be opened for the sign-in.",
         "providerError: ASWebAuthenticationSession.start() returned false"},
        {AuthError::providerError(QStringLiteral("non-JSON response")), unreadable,
         "providerError: non-JSON response"},
        {AuthError::providerError(QStringLiteral("malformed sign-in response")), unreadable,
         "providerError: malformed sign-in response"},
    };
    for (const auto& c : cases) {
        // The table has no name column; the logged text differs from row to row and so serves to
        // tell which one failed.
        SCOPED_TRACE(c.logged);
        // Converted to UTF-8 bytes to be compared with the plain literals, some of which contain a
        // long dash.
        EXPECT_EQ(c.error.userMessage().toStdString(), c.userMessage);
        // what() returns a C string, so the characters have to be compared and not the pointers.
        EXPECT_STREQ(c.error.what(), c.logged);
        EXPECT_EQ(c.error.fault(), c.fault);
        // A full stop followed by a space means that a second sentence begins; the one that ends
        // the message has no space after it. This would catch a service's explanation passed on to
        // the user, such as "…temporarily disabled. Try later."
        EXPECT_FALSE(c.error.userMessage().contains(QLatin1String(". "))) << "more than one sentence";
    }
}

// A request that got no answer has its own type, but offers the same three views as AuthError. The
// reason "connection refused" belongs in what() after the "transport: " prefix, while the user's
// sentence leaves it out.
TEST(TransportError, ReadsAsOnePlainSentenceWithItsReasonInTheLog) {
    const TransportError error(QStringLiteral("connection refused"));
    EXPECT_EQ(error.userMessage(),
              QStringLiteral("Pelm could not reach the sign-in service — check your internet connection."));
    EXPECT_STREQ(error.what(), "transport: connection refused");
    EXPECT_EQ(error.fault(), SignInFault::service) << "nothing the user typed";
}

// Having no token is an ordinary answer here, whereas asking for one by signIn() or refresh()
// fails with notConfigured. Callers can thus look for a cached token at any time without handling
// an error for the missing configuration.
TEST(StubAuthProvider, SignsNobodyIn) {
    StubAuthProvider stub;
    EXPECT_FALSE(stub.isConfigured());
    EXPECT_EQ(runTask(stub.cachedToken()), std::nullopt);
    EXPECT_EQ(authErrorOf(stub.signIn()), AuthError::notConfigured());
    EXPECT_EQ(authErrorOf(stub.refresh()), AuthError::notConfigured());
    // Signing out with nobody signed in is accepted, so a caller need not check first.
    EXPECT_NO_THROW(runTask(stub.signOut()));
}

}  // namespace
}  // namespace pelm
