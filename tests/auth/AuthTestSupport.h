#pragma once
// What the sign-in tests share: a sign-in configuration, a provider over fakes with a settable wall
// clock and a private trace folder, and reading the trace back.

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QStringList>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "auth/FirebaseAuthProvider.h"
#include "core/Clock.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeWebAuthSession.h"
#include "support/EventLoop.h"

// So that GoogleTest shows texts, errors and tokens readably.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace pelm {

inline void PrintTo(SecretStatus status, std::ostream* out) {
    *out << describeSecretStatus(status);
}

inline void PrintTo(const AuthError& error, std::ostream* out) {
    *out << error.what();
}

inline void PrintTo(const AuthToken& token, std::ostream* out) {
    *out << "{id " << token.idToken.toStdString() << ", refresh "
         << token.refreshToken.value_or(QStringLiteral("-")).toStdString() << ", expires "
         << (token.expiresAt ? std::to_string(epochSeconds(*token.expiresAt)) : "-") << ", email "
         << token.userEmail.value_or(QStringLiteral("-")).toStdString() << "}";
}

}  // namespace pelm

namespace pelm::testing {

// The AuthError the task fails with; nothing when it succeeds. Other exceptions pass through.
template <typename T>
std::optional<AuthError> authErrorOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const AuthError& error) {
        return error;
    }
    return std::nullopt;
}

using namespace std::chrono_literals;

inline SignInConfiguration testConfiguration() {
    // The key holds characters that must be encoded in a query.
    return {QStringLiteral("1234-abc.apps.googleusercontent.com"),
            QStringLiteral("com.googleusercontent.apps.1234-abc"), QStringLiteral("AIzaTest+Key/=&x")};
}

inline WallTime testNow() {
    return std::chrono::sys_days{std::chrono::year{2026} / 1 / 15} + std::chrono::hours(10);
}

inline QString service() {
    return QString::fromLatin1(kPelmKeychainService);
}

// The lines of a trace file without their time stamps ("[...] ").
inline QStringList traceMessages(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    QStringList messages;
    for (const QString& line : QString::fromStdString(content.str()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype end = line.indexOf(QStringLiteral("] "));
        messages.append(end < 0 ? line : line.mid(end + 2));
    }
    return messages;
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Matches a QString that begins with `prefix`.
MATCHER_P(StartsWith, prefix, "starts with \"" + std::string(prefix) + "\"") {
    return arg.startsWith(QString::fromUtf8(prefix));
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A Firebase provider over a fake secret store and a fake browser, with its wall clock in the test's
// hands and its trace in a private folder. `endpoints` defaults to a closed local port, so that a request
// nobody expected fails loudly.
class ProviderFixture : public ::testing::Test {
protected:
    SignInEndpoints unreachableEndpoints() const {
        SignInEndpoints endpoints;
        const QUrl closed(QStringLiteral("http://127.0.0.1:9"));
        endpoints.identityToolkit = endpoints.secureToken = endpoints.googleAuthorization =
            endpoints.googleToken = closed;
        return endpoints;
    }

    void SetUp() override {
        ASSERT_TRUE(traceFolder.isValid());
        makeProvider(unreachableEndpoints());
    }

    void makeProvider(SignInEndpoints endpoints) {
        provider = std::make_unique<FirebaseAuthProvider>(
            testConfiguration(), FirebaseAuthServices{.keychain = Keychain(store),
                                                      .webAuth = browser,
                                                      .endpoints = std::move(endpoints),
                                                      .traceFolder = traceFolder.path().toStdString(),
                                                      .clock = &clock,
                                                      .wallClock = [this] {
                                                          return wallNow;
                                                      }});
    }

    void storeItem(const QString& account, const QString& text) {
        store->put(service(), account, text.toUtf8());
    }
    std::optional<QString> storedItem(const QString& account) const {
        const auto bytes = store->peek(service(), account);
        return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
    }
    QStringList trace() const { return traceMessages(provider->trace().path()); }

    // A signed-in user whose identity token expires `left` from now.
    void storeSignIn(std::chrono::seconds left, bool withRefreshToken = true) {
        storeItem(kIdTokenAccount, QStringLiteral("stored-id-token"));
        storeItem(kExpiresAtAccount, formatSeconds(epochSeconds(wallNow + left)));
        storeItem(kEmailAccount, QStringLiteral("ada@example.com"));
        if (withRefreshToken) {
            storeItem(kRefreshTokenAccount, QStringLiteral("stored-refresh-token"));
        }
    }

    std::size_t readsOf(const QString& account) const {
        std::size_t count = 0;
        for (const auto& call : store->calls()) {
            count += call.operation == FakeSecretStore::Operation::read && call.account == account ? 1 : 0;
        }
        return count;
    }

    QTemporaryDir traceFolder;
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeWebAuthSession> browser = std::make_shared<FakeWebAuthSession>();
    ManualClock clock;
    WallTime wallNow = testNow();
    std::unique_ptr<FirebaseAuthProvider> provider;
};

}  // namespace pelm::testing
