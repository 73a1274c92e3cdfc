// FirebaseAuthProvider's Google sign-in: OAuth 2.0 with PKCE in the user's browser, then the sign-in
// service's identity-provider sign-in with Google's identity token.
#include "auth/AuthLogging.h"
#include "auth/FirebaseAuthProvider.h"
#include "auth/GoogleOAuth.h"

namespace pelm {
namespace {

using nlohmann::json;

// The identity-provider sign-in: Google's identity token for the sign-in service's Google provider.
json identityProviderSignInBody(const QString& googleIDToken, const QString& providerID) {
    // The identity token travels as a form-encoded string inside the JSON body, so it is encoded
    // twice: encodeForm escapes it here, and the JSON writer quotes the result as one text.
    const QByteArray postBody =
        encodeForm({{QStringLiteral("id_token"), googleIDToken}, {QStringLiteral("providerId"), providerID}});
    // nlohmann turns this list into an object only because each inner list is a pair that starts
    // with a string; an entry of another shape would make the whole value an array.
    return {{"postBody", postBody.toStdString()},
            {"requestUri", "http://localhost"},
            {"returnSecureToken", true},
            {"returnIdpCredential", false}};
}

}  // namespace

// Runs the flow in a fixed order: random values, browser consent, check of the redirect, code
// exchange with Google, then the identity-provider request. Each step needs the result of the one
// before, and an AuthError thrown by webAuthFlow or exchangeGoogleCode passes straight to the
// caller. The stop token is handed to webAuthFlow alone, so it governs the browser step and not
// the two requests after it.
QCoro::Task<AuthToken> FirebaseAuthProvider::signInWithGoogle(std::stop_token cancel) {
    // Read before the first co_await: signOuts_ may change while this coroutine is suspended, and
    // storeAndReturn has to receive the count as it stood at the start.
    const SignOutCount startedAt = signOuts_;
    // 1.-2.
    trace_.clear();
    trace_.write(QStringLiteral("signInWithGoogle() begin; clientID=%1 reversedClientID=%2")
                     .arg(configuration_.googleClientID, configuration_.reversedClientID));
    // 3.
    const QString redirectURI = oauthRedirectURI(configuration_.reversedClientID);
    const QString state = randomURLSafeString(kOAuthStateLength);
    // The verifier stays in this coroutine until exchangeGoogleCode sends it. The consent page's
    // address carries just its challenge, which ties the later exchange to this authorization
    // request.
    const QString verifier = randomURLSafeString(kPkceVerifierLength);
    const QString challenge = pkceS256Challenge(verifier);
    // 4.-5.
    const QUrl authURL = googleAuthorizationUrl(services_.endpoints.googleAuthorization,
                                                configuration_.googleClientID, redirectURI, state, challenge);
    trace_.write(QStringLiteral("authURL=") + authURL.toString(QUrl::FullyEncoded));
    // 6.
    const QUrl callback = co_await webAuthFlow(authURL, configuration_.reversedClientID, std::move(cancel));
    // 7.
    const std::optional<QString> code = oauthCallbackCode(callback, state);
    if (!code) {
        trace_.write(QStringLiteral("callback parse failed; URL=") + withoutQuery(callback));
        throw AuthError::providerError(QStringLiteral("OAuth callback missing code or state mismatch"));
    }
    // 8.
    trace_.write(QStringLiteral("got code"));
    // 9.-10.
    const GoogleTokens google = co_await exchangeGoogleCode(*code, redirectURI, verifier);
    trace_.write(QStringLiteral("google token exchange OK"));
    // 11.
    json reply =
        co_await postJSON(signInServiceUrl(QStringLiteral("/v1/accounts:signInWithIdp")),
                          identityProviderSignInBody(google.idToken, services_.endpoints.googleProviderID));
    // 12.
    trace_.write(QStringLiteral("firebase signInWithIdp OK"));
    // 13.
    co_return co_await storeAndReturn(std::move(reply), std::nullopt, startedAt);
}

// The parameters are taken by value so that the coroutine frame owns them across its suspension. A
// missing webAuth service and a start that yields no attempt end the same way, as a providerError.
// The attempt is held in a local until the function ends, so it outlives the wait for its own
// completion.
QCoro::Task<QUrl> FirebaseAuthProvider::webAuthFlow(QUrl authURL, QString callbackScheme,
                                                    std::stop_token cancel) {
    // 2.-3. The browser shows the page.
    const std::unique_ptr<WebAuthSession::Attempt> attempt =
        services_.webAuth ? services_.webAuth->start(authURL, callbackScheme) : nullptr;
    trace_.write(QStringLiteral("ASWebAuth.start() = ") +
                 (attempt ? QStringLiteral("true") : QStringLiteral("false")));
    // 4.
    if (!attempt) {
        throw AuthError::providerError(QStringLiteral("ASWebAuthenticationSession.start() returned false"));
    }
    // 1., 5. Until the redirect comes back, or the user cancels.
    const WebAuthOutcome outcome = co_await attempt->completion(std::move(cancel));
    // The error is examined before the callback, so an outcome that carried both would count as a
    // failure.
    if (const auto& error = outcome.error) {
        qCWarning(lcFirebaseAuth).noquote() << "ASWebAuth error:" << error->domain << error->code;
        trace_.write(QStringLiteral("ASWebAuth ERROR %1 code=%2 desc=%3")
                         .arg(error->domain, QString::number(error->code), error->description));
        // Domain and code must both match, since a bare number could mean something else in
        // another domain. This case becomes userCanceled, which callers can tell apart from a
        // providerError.
        if (error->domain == QLatin1String(kWebAuthErrorDomain) && error->code == kWebAuthCanceledCode) {
            throw AuthError::userCanceled();
        }
        throw AuthError::providerError(error->description);
    }
    // An outcome with neither error nor callback is still a failure; this check is what makes the
    // dereferences below valid.
    if (!outcome.callback) {
        trace_.write(QStringLiteral("ASWebAuth: no URL"));
        throw AuthError::providerError(QStringLiteral("no callback URL"));
    }
    trace_.write(QStringLiteral("ASWebAuth callback url=") + withoutQuery(*outcome.callback));
    co_return *outcome.callback;
}

// Trades the authorization code for Google's tokens. The strings are owned copies because the
// request suspends this coroutine.
QCoro::Task<GoogleTokens> FirebaseAuthProvider::exchangeGoogleCode(QString code, QString redirectURI,
                                                                   QString verifier) {
    // 1.-3.
    FormFields form = {{QStringLiteral("code"), code},
                       {QStringLiteral("client_id"), configuration_.googleClientID},
                       {QStringLiteral("redirect_uri"), redirectURI},
                       {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                       {QStringLiteral("code_verifier"), verifier}};
    const HttpResponse reply = co_await http_.postForm(
        endpointUrl(services_.endpoints.googleToken, QStringLiteral("/token")), std::move(form));
    // 4.
    trace_.write(QStringLiteral("google /token HTTP %1").arg(reply.status));
    // 5.-6.
    std::optional<GoogleTokens> tokens = googleTokens(reply);
    // googleTokens yields nothing for a status other than 200 and also for a 200 reply without
    // both tokens. The second case therefore reads "google /token failed: 200 ...", with the start
    // of the body showing what came back.
    if (!tokens) {
        throw googleExchangeFailure(reply);
    }
    co_return std::move(*tokens);
}

}  // namespace pelm
