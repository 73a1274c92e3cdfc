/*
 * Obtains tokens over REST, keeps them in the keychain and answers token requests from memory
 * where it can. Password sign-in and account creation run through one path: post, read the tokens
 * from the reply, store them, cache them. Renewal has its own request but shares the storing and
 * caching. Operations that wait note the sign-out count before their first wait and compare it
 * later, so that a result arriving after a sign-out is dropped. The storing lock keeps writes and
 * deletes from interleaving.
 */
#include "auth/FirebaseAuthProvider.h"

#include <array>

#include "auth/AuthLogging.h"
#include "core/TraceFile.h"

namespace pelm {
namespace {

using nlohmann::json;

// returnSecureToken asks the service for an identity token and a refresh token, which
// storeAndReturn() needs.
json passwordSignInBody(const QString& email, const QString& password) {
    return {
        {"email", email.toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}};
}

QString storedExpiryTrace(WallTime expiresAt) {
    return QString::fromStdString(formatTraceTime(expiresAt, TraceTimeStyle::utc));
}

}  // namespace

// The token store, the HTTP client and the trace are built from services_, so that member must
// stay declared before them. The clock is dereferenced here and must not be null.
FirebaseAuthProvider::FirebaseAuthProvider(SignInConfiguration configuration, FirebaseAuthServices services)
    : configuration_(std::move(configuration))
    , services_(std::move(services))
    , tokens_(services_.keychain)
    , http_(*services_.clock)
    , trace_(services_.traceFolder) {}

FirebaseAuthProvider::~FirebaseAuthProvider() = default;

std::unique_ptr<FirebaseAuthProvider> FirebaseAuthProvider::fromInstalledConfiguration(
    FirebaseAuthServices services) {
    std::optional<SignInConfiguration> configuration = findSignInConfiguration();
    if (!configuration) {
        return nullptr;
    }
    return std::make_unique<FirebaseAuthProvider>(std::move(*configuration), std::move(services));
}

std::unique_ptr<FirebaseAuthProvider> FirebaseAuthProvider::fromPlist(const QString& path,
                                                                      FirebaseAuthServices services) {
    std::optional<SignInConfiguration> configuration = readSignInConfiguration(path);
    if (!configuration) {
        return nullptr;
    }
    return std::make_unique<FirebaseAuthProvider>(std::move(*configuration), std::move(services));
}

QCoro::Task<std::optional<AuthToken>> FirebaseAuthProvider::cachedToken() {
    // 1. A fresh memory token answers at once.
    if (memoryToken_ && !memoryToken_->isExpiringSoon(now())) {
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return std::optional<AuthToken>(memoryToken_);
    }
    // Taken before the first read, so that a sign-out during any of the waits below is noticed.
    const SignOutCount startedAt = signOuts_;
    // 2. The stored items, read without user interaction.
    const std::optional<QString> idToken =
        co_await tokens_.readText(kIdTokenAccount, SecretInteraction::never);
    if (!idToken) {
        co_return std::nullopt;
    }
    const std::optional<QString> expiryText =
        co_await tokens_.readText(kExpiresAtAccount, SecretInteraction::never);
    const std::optional<double> expirySeconds = expiryText ? parseSeconds(*expiryText) : std::nullopt;
    const std::optional<WallTime> expiresAt =
        expirySeconds ? wallTimeFromEpochSeconds(*expirySeconds) : std::nullopt;
    // A missing, unreadable or out-of-range expiry counts as no token at all: isExpiringSoon()
    // would take a token without an expiry as good for ever.
    if (!expiresAt) {
        co_return std::nullopt;
    }
    std::optional<QString> email = co_await tokens_.readText(kEmailAccount, SecretInteraction::never);
    std::optional<QString> refreshToken =
        co_await tokens_.readText(kRefreshTokenAccount, SecretInteraction::never);
    // 3.
    AuthToken stored{*idToken, std::move(refreshToken), expiresAt, std::move(email)};
    // 4. An expiring token with a refresh token is renewed; a failed renewal answers nothing.
    if (stored.isExpiringSoon(now()) && stored.refreshToken) {
        // With an expiry of 1700003600 and the margin of 60 seconds, renewal starts at 1700003540.
        // Every failure ends here, a missing connection included, because callers are promised an
        // answer without exceptions. Nothing is deleted, so a later call can try again.
        try {
            co_return co_await refreshFromRefreshToken(*stored.refreshToken, startedAt);
        } catch (...) {
            co_return std::nullopt;
        }
    }
    // 5. Kept in memory, unless the user signed out while the items were read.
    if (signOuts_ != startedAt) {
        // No wait lies between this test and the caching, so on the single thread no sign-out can
        // slip in between.
        co_return std::nullopt;
    }
    cacheInMemory(stored);
    co_return stored;
}

QCoro::Task<AuthToken> FirebaseAuthProvider::signIn() {
    std::optional<AuthToken> token = co_await cachedToken();
    // A renewal that failed inside cachedToken() also arrives here as nothing, so the caller sees
    // notConfigured and not the cause.
    if (!token) {
        throw AuthError::notConfigured();
    }
    co_return std::move(*token);
}

// Renews whatever the expiry of the current token, and does not look at the one in memory. Unlike
// cachedToken(), it allows the keychain to involve the user and lets failures through to the
// caller.
QCoro::Task<AuthToken> FirebaseAuthProvider::refresh() {
    const SignOutCount startedAt = signOuts_;
    // 1.
    const std::optional<QString> refreshToken =
        co_await tokens_.readText(kRefreshTokenAccount, SecretInteraction::allowed);
    if (!refreshToken) {
        throw AuthError::invalidToken();
    }
    // 2.
    co_return co_await refreshFromRefreshToken(*refreshToken, startedAt);
}

QCoro::Task<> FirebaseAuthProvider::signOut() {
    // 1.
    memoryToken_.reset();
    // Done before the first wait: from here on memory holds no token, and operations already
    // running find the count changed even while this one still waits for the lock.
    ++signOuts_;
    // 2. After any writes in progress, so that none of them lands after the deletes.
    const AsyncMutex::Guard storing = co_await storing_.lock();
    // Must name each account that storeAndReturn() and refreshFromRefreshToken() write; one left
    // out would survive the sign-out.
    const std::array accounts = {kIdTokenAccount, kRefreshTokenAccount, kEmailAccount, kExpiresAtAccount};
    for (const QString& account : accounts) {
        co_await tokens_.remove(account);
    }
}

QCoro::Task<AuthToken> FirebaseAuthProvider::signInWithEmail(QString email, QString password) {
    return signInWithPassword(QStringLiteral("/v1/accounts:signInWithPassword"),
                              QStringLiteral("signInWithEmail REST start"), std::move(email),
                              std::move(password));
}

// The reply takes the same path as a sign-in, so a new account is signed in at once.
QCoro::Task<AuthToken> FirebaseAuthProvider::createAccountWithEmail(QString email, QString password) {
    return signInWithPassword(QStringLiteral("/v1/accounts:signUp"),
                              QStringLiteral("createAccountWithEmail REST start"), std::move(email),
                              std::move(password));
}

// The typed e-mail serves twice: in the request body, and then as a hint in case the reply names
// none. It may be moved only after the body has been built.
QCoro::Task<AuthToken> FirebaseAuthProvider::signInWithPassword(QString path, QString traceLine,
                                                                QString email, QString password) {
    const SignOutCount startedAt = signOuts_;
    // 1.
    trace_.write(traceLine);
    // 2.
    json reply = co_await postJSON(signInServiceUrl(path), passwordSignInBody(email, password));
    // 3.
    co_return co_await storeAndReturn(std::move(reply), std::move(email), startedAt);
}

QCoro::Task<AuthToken> FirebaseAuthProvider::refreshFromRefreshToken(QString refreshToken,
                                                                     SignOutCount startedAt) {
    // 1.
    trace_.write(QStringLiteral("refreshFromRefreshToken start"));
    // 2.-3.
    FormFields form = {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                       {QStringLiteral("refresh_token"), refreshToken}};
    // This service is sent a form, not JSON, so the request goes around postJSON() and the status
    // is judged below.
    const HttpResponse reply = co_await http_.postForm(
        endpointUrl(services_.endpoints.secureToken, QStringLiteral("/v1/token"), configuration_.apiKey),
        std::move(form));
    // 4.
    trace_.write(QStringLiteral("refresh HTTP %1").arg(reply.status));
    // 5. (6. when the reply is unusable)
    const std::optional<RenewedTokens> renewed = renewedTokens(reply);
    // The lifetime counts from the arrival of the reply: 3600 seconds received at 1700000000 give
    // an expiry of 1700003600.
    const std::optional<WallTime> expiresAt = renewed ? addSeconds(now(), renewed->expiresIn) : std::nullopt;
    if (!expiresAt) {
        throw renewalFailure(reply);
    }
    // The e-mail comes from the keychain, not from the renewal's reply, and is not written again
    // below.
    std::optional<QString> email = co_await tokens_.readText(kEmailAccount, SecretInteraction::allowed);
    StoredItems items = {{kIdTokenAccount, renewed->idToken},
                         {kRefreshTokenAccount, renewed->refreshToken},
                         {kExpiresAtAccount, formatSeconds(epochSeconds(*expiresAt))}};
    const std::optional<bool> kept = co_await storeUnlessSignedOut(std::move(items), startedAt);
    // Nothing here means a sign-out, not a failed write. The new token is then neither cached nor
    // returned.
    if (!kept) {
        throw AuthError::invalidToken();
    }
    AuthToken token{renewed->idToken, renewed->refreshToken, expiresAt, std::move(email), *kept};
    cacheInMemory(token);
    co_return token;
}

// Answers only with a JSON object from a 2xx reply; other outcomes throw. The address is copied
// into the request because the trace line still needs it.
QCoro::Task<json> FirebaseAuthProvider::postJSON(QUrl url, json body) {
    // 1.
    const HttpResponse reply = co_await http_.postJson(url, std::move(body));
    // 2.
    trace_.write(
        QStringLiteral("POST %1 \u2192 HTTP %2").arg(withoutQuery(url), QString::number(reply.status)));
    // 3.
    if (reply.status >= 200 && reply.status <= 299) {
        std::optional<json> object = jsonObject(reply.body);
        if (!object) {
            throw AuthError::providerError(QStringLiteral("non-JSON response"));
        }
        co_return std::move(*object);
    }
    // 4.
    trace_.write(QStringLiteral("POST failed body=") + replyStart(reply.body));
    throw signInFailure(reply);
}

QCoro::Task<AuthToken> FirebaseAuthProvider::storeAndReturn(json reply, std::optional<QString> emailHint,
                                                            SignOutCount startedAt) {
    // 1. (3. the expiry)
    const std::optional<SignInTokens> tokens = signInTokens(reply);
    const std::optional<WallTime> expiresAt = tokens ? addSeconds(now(), tokens->expiresIn) : std::nullopt;
    if (!expiresAt) {
        // Only the member names are traced, since the values may be tokens.
        trace_.write(QStringLiteral("malformed sign-in response: ") + memberNames(reply).join(u','));
        throw AuthError::providerError(QStringLiteral("malformed sign-in response"));
    }
    // 2.
    std::optional<QString> email = tokens->email ? tokens->email : std::move(emailHint);
    // 4.
    StoredItems items = {{kIdTokenAccount, tokens->idToken},
                         {kRefreshTokenAccount, tokens->refreshToken},
                         {kExpiresAtAccount, formatSeconds(epochSeconds(*expiresAt))}};
    if (email) {
        items.emplace_back(kEmailAccount, *email);
    }
    // A refused write does not fail the sign-in: the token is still returned and cached, with
    // keptForNextStart set to false.
    const std::optional<bool> kept = co_await storeUnlessSignedOut(std::move(items), startedAt);
    if (!kept) {
        throw AuthError::userCanceled();
    }
    // 5.
    trace_.write(QStringLiteral("stored tokens; email=%1 expiresAt=%2")
                     .arg(email.value_or(QStringLiteral("?")), storedExpiryTrace(*expiresAt)));
    // 6.
    AuthToken token{tokens->idToken, tokens->refreshToken, expiresAt, std::move(email), *kept};
    cacheInMemory(token);
    co_return token;
}

QCoro::Task<std::optional<bool>> FirebaseAuthProvider::storeUnlessSignedOut(StoredItems items,
                                                                            SignOutCount startedAt) {
    const AsyncMutex::Guard storing = co_await storing_.lock();
    // Tested under the lock: a sign-out may have finished its deletes while this waited, and
    // writing now would bring the user back.
    if (signOuts_ != startedAt) {
        co_return std::nullopt;
    }
    // Kept for the next start: the items a start signs in with (the id token and its expiry) and the one
    // that renews them; the e-mail is only shown.
    bool kept = true;
    for (auto& [account, text] : items) {
        const bool written = co_await tokens_.writeText(account, text);
        // A refused item does not stop the loop, so the others are still written. A refused
        // refresh token gives false; a refused e-mail alone leaves true.
        kept = kept && (written || account == kEmailAccount);
    }
    // A sign-out that began meanwhile waits for this lock and deletes what was just written.
    co_return signOuts_ == startedAt ? std::optional<bool>(kept) : std::nullopt;
}

// To be called only after the sign-out count has been checked: cachedToken() would answer with a
// token put here after a sign-out.
void FirebaseAuthProvider::cacheInMemory(AuthToken token) {
    memoryToken_ = std::move(token);
}

QUrl FirebaseAuthProvider::signInServiceUrl(const QString& path) const {
    return endpointUrl(services_.endpoints.identityToolkit, path, configuration_.apiKey);
}

}  // namespace pelm
