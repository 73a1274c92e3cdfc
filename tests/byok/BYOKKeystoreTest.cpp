// The key store over the fake secret store: trimming, deletion, unusable items, refused keys, and the
// remembered presence that spares the Secret Service.
#include <gtest/gtest.h>

#include "byok/BYOKKeystore.h"
#include "platform/fake/FakeSecretStore.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// The items planted or inspected in these tests sit under this one service name, with an account
// of the form byok.stt.deepgram or byok.llm.openai beside it.
const QString kService = QStringLiteral("com.pelm.app");

class BYOKKeystoreTest : public ::testing::Test {
protected:
    // Shared with the Keychain inside keystore, so a test can plant, inspect or fail items behind
    // the key store's back. It has to stay declared before keystore, whose initialiser reads it.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    BYOKKeystore keystore{Keychain(secrets)};
};

TEST_F(BYOKKeystoreTest, SavesTrimmedKeysUnderTheProvidersAccount) {
    // The spaces and the line break around the key go when it is saved, not when it is read:
    // peek() below looks straight into the store and finds the six bytes "dg-key".
    runTask(keystore.setSTTKey(QStringLiteral("  dg-key \n"), BYOKSTTProvider::deepgram));
    runTask(keystore.setLLMKey(QStringLiteral("sk-or"), BYOKLLMProvider::openrouter));
    EXPECT_EQ(secrets->peek(kService, QStringLiteral("byok.stt.deepgram")), QByteArray("dg-key"));
    EXPECT_EQ(secrets->peek(kService, QStringLiteral("byok.llm.openrouter")), QByteArray("sk-or"));
    EXPECT_EQ(runTask(keystore.sttKey(BYOKSTTProvider::deepgram)), QStringLiteral("dg-key"));
    EXPECT_EQ(runTask(keystore.llmKey(BYOKLLMProvider::openai)), std::nullopt);
}

TEST_F(BYOKKeystoreTest, ABlankKeyDeletesTheItem) {
    secrets->put(kService, QStringLiteral("byok.stt.deepgram"), "old");
    // Three spaces trim to nothing, which counts as a removal; no empty item is left behind.
    runTask(keystore.setSTTKey(QStringLiteral("   "), BYOKSTTProvider::deepgram));
    EXPECT_EQ(secrets->peek(kService, QStringLiteral("byok.stt.deepgram")), std::nullopt);
    runTask(keystore.setSTTKey(QString(), BYOKSTTProvider::cartesia));  // nothing to delete: fine
    EXPECT_FALSE(runTask(keystore.hasSTTKey(BYOKSTTProvider::deepgram)));
}

TEST_F(BYOKKeystoreTest, UnusableItemsReadAsNoKey) {
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this item cannot be decoded into a
    // key.
    secrets->put(kService, QStringLiteral("byok.stt.elevenlabs"), QByteArray("\xff\xfe", 2));
    secrets->put(kService, QStringLiteral("byok.stt.cartesia"), QByteArray());
    // Planted directly, so it skips the trimming done on saving; the read below returns it with
    // both spaces.
    secrets->put(kService, QStringLiteral("byok.stt.deepgram"), " spaced ");
    EXPECT_EQ(runTask(keystore.sttKey(BYOKSTTProvider::elevenlabs)), std::nullopt);
    EXPECT_EQ(runTask(keystore.sttKey(BYOKSTTProvider::cartesia)), std::nullopt);
    EXPECT_EQ(runTask(keystore.sttKey(BYOKSTTProvider::deepgram)), QStringLiteral(" spaced "));
    // Comes after the reads above, which need a working store. A failed read gives no key and does
    // not throw.
    secrets->failReads(SecretStatus::failed);
    EXPECT_EQ(runTask(keystore.llmKey(BYOKLLMProvider::anthropic)), std::nullopt);
}

TEST_F(BYOKKeystoreTest, RefusesKeysWithControlCharactersAndKeepsTheStoredOne) {
    secrets->put(kService, QStringLiteral("byok.llm.openai"), "good");
    // A line break inside the key survives trimming, and in an HTTP header it would end the value.
    // The whole key is refused, not cleaned up, and the stored one stays.
    EXPECT_THROW(runTask(keystore.setLLMKey(QStringLiteral("sk-1\r\nX-Evil: 1"), BYOKLLMProvider::openai)),
                 BYOKKeyRejected);
    EXPECT_EQ(secrets->peek(kService, QStringLiteral("byok.llm.openai")), QByteArray("good"));
}

TEST_F(BYOKKeystoreTest, RemembersPresenceAndFollowsItsOwnChanges) {
    secrets->put(kService, QStringLiteral("byok.stt.deepgram"), "k");
    EXPECT_TRUE(runTask(keystore.hasSTTKey(BYOKSTTProvider::deepgram)));
    EXPECT_FALSE(runTask(keystore.hasLLMKey(BYOKLLMProvider::grok)));
    // Drops the log of the two first lookups, so the empty log below shows that both a remembered
    // yes and a remembered no are answered from memory.
    secrets->clearCalls();
    EXPECT_TRUE(runTask(keystore.hasSTTKey(BYOKSTTProvider::deepgram)));
    EXPECT_FALSE(runTask(keystore.hasLLMKey(BYOKLLMProvider::grok)));
    EXPECT_TRUE(secrets->calls().empty());

    // Saving turns the remembered no into a yes, and deleting does the reverse. The log is cleared
    // after both writes, so the answers below must come from what the writes left in memory.
    runTask(keystore.setLLMKey(QStringLiteral("xai"), BYOKLLMProvider::grok));
    runTask(keystore.setSTTKey(QString(), BYOKSTTProvider::deepgram));
    secrets->clearCalls();
    EXPECT_TRUE(runTask(keystore.hasLLMKey(BYOKLLMProvider::grok)));
    EXPECT_FALSE(runTask(keystore.hasSTTKey(BYOKSTTProvider::deepgram)));
    EXPECT_TRUE(secrets->calls().empty());
}

TEST_F(BYOKKeystoreTest, AFailedWriteIsThrownAndForgotten) {
    secrets->put(kService, QStringLiteral("byok.stt.cartesia"), "old");
    secrets->failWrites(SecretStatus::failed);
    EXPECT_THROW(runTask(keystore.setSTTKey(QStringLiteral("new"), BYOKSTTProvider::cartesia)),
                 KeychainError);
    // The old value comes back: "new" was not kept in memory as if it had been stored.
    EXPECT_EQ(runTask(keystore.sttKey(BYOKSTTProvider::cartesia)), QStringLiteral("old"));
}

}  // namespace
}  // namespace pelm
