#pragma once
// FirebaseAuthProvider: the real sign-in back end, over the REST interfaces of Firebase Authentication
// (the Identity Toolkit sign-in service and the Secure Token renewal service). It signs in with e-mail and
// password, creates accounts, signs in with Google (OAuth 2.0 with PKCE in the user's browser), renews the
// identity token with the refresh token, and keeps the tokens in the Keychain so that a restart finds the
// user still signed in, and the current token in memory so that frequent token requests cost nothing.
//
// Confined to the main thread; callers run its coroutines concurrently and it must outlive them. The
// steps of each sign-in and renewal go to the sign-in trace (AuthDebugLog.h). A sign-in or renewal that
// completes after a sign-out that began while it ran stores nothing: a sign-in then fails with
// userCanceled, a renewal with invalidToken.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>

#include "auth/AsyncMutex.h"
#include "auth/AuthDebugLog.h"
#include "auth/AuthHttp.h"
#include "auth/AuthProvider.h"
#include "auth/EpochSeconds.h"
#include "auth/FirebaseTokenStore.h"
#include "auth/SignInConfiguration.h"
#include "auth/SignInEndpoints.h"
#include "auth/SignInReplies.h"
#include "core/Clock.h"
#include "platform/WebAuthSession.h"

namespace pelm {

// What the provider talks to.
struct FirebaseAuthServices {
    Keychain keychain;                        // service "com.pelm.app"
    std::shared_ptr<WebAuthSession> webAuth;  // shows Google's consent page; without one, no Google sign-in
    SignInEndpoints endpoints = {};
    std::filesystem::path traceFolder = TraceFile::defaultDirectory();
    Clock* clock = &SteadyClock::instance();  // request deadlines
    std::function<WallTime()> wallClock = [] {
        return std::chrono::system_clock::now();
    };  // expiries
};

class FirebaseAuthProvider final : public AuthProvider {
public:
    FirebaseAuthProvider(SignInConfiguration configuration, FirebaseAuthServices services);
    ~FirebaseAuthProvider() override;

    // The provider of the installed sign-in configuration (findSignInConfiguration()); null without one.
    static std::unique_ptr<FirebaseAuthProvider> fromInstalledConfiguration(FirebaseAuthServices services);
    // The provider of the configuration file at `path`; null when it is unusable.
    static std::unique_ptr<FirebaseAuthProvider> fromPlist(const QString& path,
                                                           FirebaseAuthServices services);

    bool isConfigured() const override { return true; }
    QCoro::Task<std::optional<AuthToken>> cachedToken() override;
    QCoro::Task<AuthToken> signIn() override;
    QCoro::Task<AuthToken> refresh() override;
    QCoro::Task<> signOut() override;

    // E-mail and password as the user typed them.
    QCoro::Task<AuthToken> signInWithEmail(QString email, QString password);
    QCoro::Task<AuthToken> createAccountWithEmail(QString email, QString password);
    // Google's consent page in the browser; `cancel` ends the wait as the user closing the window would
    // (AuthError::userCanceled).
    QCoro::Task<AuthToken> signInWithGoogle(std::stop_token cancel = {});

    const SignInConfiguration& configuration() const noexcept { return configuration_; }
    const AuthDebugLog& trace() const noexcept { return trace_; }

private:
    // Counts sign-outs, so that an operation can tell whether one began after it started.
    using SignOutCount = std::uint64_t;
    using StoredItems = std::vector<std::pair<QString, QString>>;

    QCoro::Task<AuthToken> signInWithPassword(QString address, QString traceLine, QString email,
                                              QString password);
    QCoro::Task<AuthToken> refreshFromRefreshToken(QString refreshToken, SignOutCount startedAt);
    QCoro::Task<nlohmann::json> postJSON(QUrl url, nlohmann::json body);
    QCoro::Task<AuthToken> storeAndReturn(nlohmann::json reply, std::optional<QString> emailHint,
                                          SignOutCount startedAt);
    // None when a sign-out began meanwhile; otherwise whether the keychain kept every item.
    QCoro::Task<std::optional<bool>> storeUnlessSignedOut(StoredItems items, SignOutCount startedAt);
    void cacheInMemory(AuthToken token);

    QCoro::Task<QUrl> webAuthFlow(QUrl authURL, QString callbackScheme, std::stop_token cancel);
    QCoro::Task<GoogleTokens> exchangeGoogleCode(QString code, QString redirectURI, QString verifier);

    QUrl signInServiceUrl(const QString& path) const;
    WallTime now() const { return services_.wallClock(); }

    SignInConfiguration configuration_;
    FirebaseAuthServices services_;
    FirebaseTokenStore tokens_;
    AuthHttp http_;
    AuthDebugLog trace_;
    AsyncMutex storing_;  // orders the writes of a sign-in or renewal against the deletes of a sign-out
    std::optional<AuthToken> memoryToken_;
    SignOutCount signOuts_ = 0;
};

}  // namespace pelm
