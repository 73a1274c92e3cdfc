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

const WallTime kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};

AuthToken expiringAt(std::optional<WallTime> expiresAt) {
    return AuthToken{QStringLiteral("id"), QStringLiteral("refresh"), expiresAt,
                     QStringLiteral("ada@example.com")};
}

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
        EXPECT_EQ(expiringAt(c.expiresAt).isExpiringSoon(kNow), c.expiringSoon) << c.name;
    }
}

TEST(AuthToken, IsEqualOnlyWhenAllFourFieldsAre) {
    const AuthToken token = expiringAt(kNow + 1h);
    AuthToken withoutEmail = token;
    withoutEmail.userEmail.reset();
    AuthToken otherExpiry = token;
    otherExpiry.expiresAt = kNow + 2h;
    AuthToken withoutRefresh = token;
    withoutRefresh.refreshToken.reset();

    EXPECT_EQ(token, expiringAt(kNow + 1h));
    EXPECT_NE(token, withoutEmail);
    EXPECT_NE(token, otherExpiry);
    EXPECT_NE(token, withoutRefresh);
}

TEST(AuthError, ComparesCaseAndText) {
    EXPECT_NE(AuthError::network(QStringLiteral("x")), AuthError::providerError(QStringLiteral("x")));
    EXPECT_EQ(AuthError::providerError(QStringLiteral("x")), AuthError::providerError(QStringLiteral("x")));
    EXPECT_NE(AuthError::providerError(QStringLiteral("x")), AuthError::providerError(QStringLiteral("y")));
    EXPECT_EQ(AuthError::userCanceled(), AuthError::userCanceled());
    EXPECT_NE(AuthError::notConfigured(), AuthError::invalidToken());
}

TEST(AuthError, ReadsAsOneSentenceForTheUserAndAsCaseAndTextInLogs) {
    struct Case {
        AuthError error;
        const char* userMessage;
        const char* logged;
    } const cases[] = {
        {AuthError::network(QStringLiteral("HTTP 503")),
         "The sign-in service could not be used right now. Please try again later.", "network: HTTP 503"},
        {AuthError::providerError(QStringLiteral("INVALID_PASSWORD")), "Sign-in failed: INVALID_PASSWORD",
         "providerError: INVALID_PASSWORD"},
        {AuthError::notConfigured(), "No account is signed in, or sign-in is not set up on this computer.",
         "notConfigured"},
        {AuthError::userCanceled(), "The sign-in was cancelled.", "userCanceled"},
        {AuthError::invalidToken(), "Your sign-in has expired. Please sign in again.", "invalidToken"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.userMessage().toStdString(), c.userMessage);
        EXPECT_STREQ(c.error.what(), c.logged);
    }
}

TEST(StubAuthProvider, SignsNobodyIn) {
    StubAuthProvider stub;
    EXPECT_FALSE(stub.isConfigured());
    EXPECT_EQ(runTask(stub.cachedToken()), std::nullopt);
    EXPECT_EQ(authErrorOf(stub.signIn()), AuthError::notConfigured());
    EXPECT_EQ(authErrorOf(stub.refresh()), AuthError::notConfigured());
    EXPECT_NO_THROW(runTask(stub.signOut()));
}

}  // namespace
}  // namespace pelm
