// The Keychain over the fake secret store: what counts as absent, what is an error, and that a failed
// write never costs the old secret.
#include <gmock/gmock.h>

#include "AuthTestSupport.h"
#include "auth/Keychain.h"
#include "platform/fake/FakeSecretStore.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// Each test acts through the Keychain and then looks past it into its own fake store, with peek,
// the item count and the call log, or makes the store lock or fail before the next call. Three
// situations come back from a read as nullopt: no item, a locked item that may not prompt, and a
// dismissed prompt. Other failures arrive as a KeychainError carrying the store's status. The
// store is declared before the Keychain because the Keychain's initializer uses it.
class KeychainTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    Keychain keychain{store};

    std::optional<QByteArray> read(const QString& account,
                                   SecretInteraction interaction = SecretInteraction::never) {
        return runTask(keychain.data(account, interaction));
    }
};

TEST_F(KeychainTest, KeepsItemsUnderTheApplicationsService) {
    EXPECT_EQ(keychain.service(), QStringLiteral("com.pelm.app"));
    runTask(keychain.set(QByteArrayLiteral("secret"), QStringLiteral("byok.stt.deepgram")));
    // The service is spelled out instead of taken from keychain.service(): items are found by this
    // name, so changing it would leave secrets already stored out of reach.
    EXPECT_EQ(store->peek(QStringLiteral("com.pelm.app"), QStringLiteral("byok.stt.deepgram")), "secret");
}

TEST_F(KeychainTest, AnAccountNeverWrittenReadsAsAbsentWithoutAnError) {
    EXPECT_EQ(read(QStringLiteral("firebase.id_token")), std::nullopt);
    EXPECT_EQ(read(QStringLiteral("firebase.id_token"), SecretInteraction::allowed), std::nullopt);
}

TEST_F(KeychainTest, WritingTwiceLeavesOneItemWithTheSecondBytes) {
    runTask(keychain.set(QByteArrayLiteral("first"), QStringLiteral("a")));
    runTask(keychain.set(QByteArrayLiteral("second"), QStringLiteral("a")));
    EXPECT_EQ(read(QStringLiteral("a")), "second");
    EXPECT_EQ(store->itemCount(), 1u);
}

TEST_F(KeychainTest, AFailedReplaceKeepsTheOldSecret) {
    runTask(keychain.set(QByteArrayLiteral("old"), QStringLiteral("firebase.refresh_token")));
    store->failWrites(SecretStatus::failed);
    // Cleared after the first write, so that the log holds nothing but the failed replace.
    store->clearCalls();

    try {
        runTask(keychain.set(QByteArrayLiteral("new"), QStringLiteral("firebase.refresh_token")));
        // Reached only when set does not throw; FAIL records the failure and leaves the test.
        FAIL() << "the failed write was not reported";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status(), SecretStatus::failed);
    }
    EXPECT_EQ(store->peek(keychain.service(), QStringLiteral("firebase.refresh_token")), "old");
    // Replaced in place: no delete went first.
    ASSERT_EQ(store->calls().size(), 1u);
    // A delete followed by a write would log a remove first, and with the write failing the old
    // secret would be gone.
    EXPECT_EQ(store->calls()[0].operation, FakeSecretStore::Operation::write);
}

TEST_F(KeychainTest, ALockedItemIsAbsentWithoutInteractionAndReadableWithIt) {
    runTask(keychain.set(QByteArrayLiteral("token"), QStringLiteral("a")));
    store->setLocked(true, /*unlockOnPrompt=*/true);
    EXPECT_EQ(read(QStringLiteral("a"), SecretInteraction::never), std::nullopt);
    EXPECT_EQ(store->calls().back().interaction, SecretInteraction::never);
    // The same locked item as two lines above: only the permission to prompt changes the answer
    // from nullopt to the secret.
    EXPECT_EQ(read(QStringLiteral("a"), SecretInteraction::allowed), "token");
}

TEST_F(KeychainTest, ADismissedUnlockPromptReadsAsAbsent) {
    runTask(keychain.set(QByteArrayLiteral("token"), QStringLiteral("a")));
    store->setLocked(true, /*unlockOnPrompt=*/false);
    EXPECT_EQ(read(QStringLiteral("a"), SecretInteraction::allowed), std::nullopt);
}

TEST_F(KeychainTest, OtherFailuresReachTheCallerWithTheirStatus) {
    for (const SecretStatus status :
         {SecretStatus::unavailable, SecretStatus::timedOut, SecretStatus::failed}) {
        store->failReads(status);
        store->failWrites(status);
        store->failRemoves(status);
        // Generic because data, set and remove return tasks of different types. A task that ends
        // without an exception gives an empty optional, which equals none of the statuses, so a
        // swallowed error fails the comparison.
        const auto statusOf = [](auto task) {
            try {
                runTask(std::move(task));
            } catch (const KeychainError& error) {
                // Deduces std::optional<SecretStatus>, the same type as the return below; a lambda
                // without a declared return type needs both to agree.
                return std::optional(error.status());
            }
            return std::optional<SecretStatus>();
        };
        EXPECT_EQ(statusOf(keychain.data(QStringLiteral("a"), SecretInteraction::never)), status);
        EXPECT_EQ(statusOf(keychain.set(QByteArrayLiteral("x"), QStringLiteral("a"))), status);
        EXPECT_EQ(statusOf(keychain.remove(QStringLiteral("a"))), status);
    }
}

TEST_F(KeychainTest, DeletingAnAccountWithoutAnItemSucceeds) {
    EXPECT_NO_THROW(runTask(keychain.remove(QStringLiteral("never.written"))));
    runTask(keychain.set(QByteArrayLiteral("x"), QStringLiteral("a")));
    runTask(keychain.remove(QStringLiteral("a")));
    EXPECT_EQ(read(QStringLiteral("a")), std::nullopt);
}

TEST_F(KeychainTest, TwoServicesNeverSeeEachOthersItems) {
    // Both Keychains share one store and one account name, so the service name alone keeps their
    // items apart.
    const Keychain other(store, QStringLiteral("com.example.other"));
    runTask(keychain.set(QByteArrayLiteral("ours"), QStringLiteral("shared.name")));
    runTask(other.set(QByteArrayLiteral("theirs"), QStringLiteral("shared.name")));
    EXPECT_EQ(read(QStringLiteral("shared.name")), "ours");
    EXPECT_EQ(runTask(other.data(QStringLiteral("shared.name"), SecretInteraction::never)), "theirs");
    runTask(other.remove(QStringLiteral("shared.name")));
    EXPECT_EQ(read(QStringLiteral("shared.name")), "ours");
}

}  // namespace
}  // namespace pelm
