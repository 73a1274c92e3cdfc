// The Firebase provider's stored sign-in, without any service: the memory token, the Keychain items and
// what counts as signed out. Its services sit on a closed port, so any request fails the test.
#include <gmock/gmock.h>

#include "AuthTestSupport.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::authErrorOf;
using testing::ProviderFixture;
using testing::runTask;

using FirebaseStoredSignIn = ProviderFixture;

// Each test seeds the fixture's fake store, asks the provider for a token and compares the answer
// with what was stored. A fresh token is answered from memory; otherwise the provider goes back to
// the stored items, so what a call returns depends on the calls before it. Clearing the store's
// call log between two steps separates the accesses of the second from those of the first.
TEST_F(FirebaseStoredSignIn, WithNothingStoredNobodyIsSignedIn) {
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
    EXPECT_EQ(authErrorOf(provider->signIn()), AuthError::notConfigured());
    EXPECT_TRUE(provider->isConfigured());
}

TEST_F(FirebaseStoredSignIn, LoadsTheStoredTokenWithoutInteractionAndKeepsItInMemory) {
    storeSignIn(1h);
    const auto token = runTask(provider->cachedToken());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->idToken, "stored-id-token");
    EXPECT_EQ(token->refreshToken, QStringLiteral("stored-refresh-token"));
    EXPECT_EQ(token->userEmail, QStringLiteral("ada@example.com"));
    EXPECT_EQ(token->expiresAt, wallNow + 1h);
    for (const auto& call : store->calls()) {
        EXPECT_EQ(call.interaction, SecretInteraction::never) << call.account.toStdString();
    }

    // A fresh memory token answers without touching the Keychain.
    store->clearCalls();
    EXPECT_EQ(runTask(provider->cachedToken()), token);
    EXPECT_EQ(runTask(provider->signIn()), *token);
    EXPECT_TRUE(store->calls().empty());
}

TEST_F(FirebaseStoredSignIn, AnUnreadableExpiryMeansSignedOut) {
    // Near misses for a lenient number parser: a leading space, a trailing letter, and "nan" and
    // "inf", which strtod accepts although neither is a point in time.
    for (const char* expiry : {" 1768474800.0", "1768474800.0x", "nan", "inf", "", "soon"}) {
        makeProvider(unreachableEndpoints());
        storeSignIn(1h);
        // Has to follow storeSignIn, which writes a good expiry; the other items stay valid, so
        // only this one can cause the nullopt.
        storeItem(kExpiresAtAccount, QString::fromLatin1(expiry));
        EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt) << '"' << expiry << '"';
    }
    makeProvider(unreachableEndpoints());
    // The bytes 0xff and 0xfe never occur in UTF-8, so this expiry fails before any number is
    // parsed.
    store->put(testing::service(), kExpiresAtAccount, QByteArray("\xff\xfe", 2));
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

TEST_F(FirebaseStoredSignIn, AnIdentityTokenThatIsNotUtf8MeansSignedOut) {
    storeSignIn(1h);
    // 0xc3 opens a two-byte sequence and needs a byte from 0x80 to 0xbf next; 0x28 is a plain "(".
    store->put(testing::service(), kIdTokenAccount, QByteArray("\xc3\x28", 2));
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

TEST_F(FirebaseStoredSignIn, AnExpiringTokenWithoutRefreshTokenIsAnsweredAndKept) {
    // 30 seconds already counts as expiring soon, yet the token is still valid, and without a
    // refresh token there is nothing to renew it with.
    storeSignIn(30s, /*withRefreshToken=*/false);
    const auto token = runTask(provider->cachedToken());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->refreshToken, std::nullopt);
    EXPECT_TRUE(token->isExpiringSoon(wallNow));
    // An expiring memory token is never used as it is: the Keychain decides again.
    store->clearCalls();
    EXPECT_EQ(runTask(provider->cachedToken()), token);
    // The equal token alone would not show where it came from; one logged read proves that the
    // store was asked.
    EXPECT_EQ(readsOf(kIdTokenAccount), 1u);
}

TEST_F(FirebaseStoredSignIn, ALockedKeychainReadsAsSignedOutWithoutAPrompt) {
    storeSignIn(1h);
    // A prompt would succeed here, so a cachedToken that asked for one would return the token and
    // fail the test.
    store->setLocked(true, /*unlockOnPrompt=*/true);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);  // still locked: nothing unlocked it
}

TEST_F(FirebaseStoredSignIn, AFailingKeychainReadsAsSignedOut) {
    storeSignIn(1h);
    // The Keychain reports this status as a KeychainError; cachedToken has to turn it into nullopt
    // instead of passing it on.
    store->failReads(SecretStatus::unavailable);
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
}

TEST_F(FirebaseStoredSignIn, RefreshWithoutARefreshTokenFailsWithoutContactingAnyone) {
    storeSignIn(1h, /*withRefreshToken=*/false);
    EXPECT_EQ(authErrorOf(provider->refresh()), AuthError::invalidToken());
    ASSERT_FALSE(store->calls().empty());
    EXPECT_EQ(store->calls().back().interaction, SecretInteraction::allowed);
    EXPECT_TRUE(trace().isEmpty());
}

TEST_F(FirebaseStoredSignIn, SignOutForgetsMemoryAndItems) {
    storeSignIn(1h);
    storeItem(QStringLiteral("byok.llm.openai"), QStringLiteral("sk-own-key"));
    // Loads the token into memory first; otherwise a sign-out that deleted only the items would
    // pass too.
    ASSERT_TRUE(runTask(provider->cachedToken()));

    runTask(provider->signOut());
    EXPECT_EQ(runTask(provider->cachedToken()), std::nullopt);
    for (const QString& account : {kIdTokenAccount, kRefreshTokenAccount, kEmailAccount, kExpiresAtAccount}) {
        EXPECT_EQ(storedItem(account), std::nullopt) << account.toStdString();
    }
    EXPECT_EQ(storedItem(QStringLiteral("byok.llm.openai")), QStringLiteral("sk-own-key"));
}

TEST_F(FirebaseStoredSignIn, SignOutCompletesWhenNothingIsStoredOrDeletesFail) {
    EXPECT_NO_THROW(runTask(provider->signOut()));
    storeSignIn(1h);
    store->failRemoves(SecretStatus::failed);
    EXPECT_NO_THROW(runTask(provider->signOut()));
    // Every delete was still tried.
    std::size_t removes = 0;
    for (const auto& call : store->calls()) {
        removes += call.operation == FakeSecretStore::Operation::remove ? 1 : 0;
    }
    // Two sign-outs times four accounts: the log is not cleared between them, and the first counts
    // although nothing was stored. Stopping at the first failed delete would give 4 + 1 = 5.
    EXPECT_EQ(removes, 8u);
}

}  // namespace
}  // namespace pelm
