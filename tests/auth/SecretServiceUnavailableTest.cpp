// Without a Secret Service, secure storage fails loudly: never "absent", never a file in its place.
#include <QDir>
#include <gmock/gmock.h>

#include "auth/Keychain.h"
#include "platform/linux/SecretServiceStore.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// Runs the keychain's read, write and remove against a session bus address that leads nowhere and
// expects each call to throw a KeychainError with status unavailable. The address has to be in the
// environment beforehand, because the test only compares it and skips itself otherwise.
constexpr const char* kNoBus = "nowhere:";

TEST(SecretServiceUnavailable, EveryCallFailsAsUnavailable) {
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS") != kNoBus) {
        GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS=" << kNoBus << " (ctest sets it)";
    }
    const auto store = std::make_shared<SecretServiceStore>();
    const Keychain keychain(store);
    // Turns a task's outcome into a value: the status of a KeychainError, or nullopt when the task
    // completes. A read that quietly reported "absent" would therefore give nullopt and fail the
    // comparison.
    const auto statusOf = [](auto task) {
        try {
            runTask(std::move(task), std::chrono::seconds(30));
        } catch (const KeychainError& error) {
            return std::optional(error.status());
        }
        return std::optional<SecretStatus>();
    };
    EXPECT_EQ(statusOf(keychain.data(QStringLiteral("firebase.id_token"), SecretInteraction::never)),
              SecretStatus::unavailable);
    EXPECT_EQ(statusOf(keychain.data(QStringLiteral("firebase.id_token"), SecretInteraction::allowed)),
              SecretStatus::unavailable);
    EXPECT_EQ(statusOf(keychain.set(QByteArrayLiteral("secret"), QStringLiteral("firebase.id_token"))),
              SecretStatus::unavailable);
    EXPECT_EQ(statusOf(keychain.remove(QStringLiteral("firebase.id_token"))), SecretStatus::unavailable);
}

}  // namespace
}  // namespace pelm
