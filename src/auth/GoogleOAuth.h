#pragma once
// The pieces of Google's OAuth 2.0 authorization-code flow with PKCE (RFC 7636, method S256) for an
// installed application: random state and verifier, the code challenge, the consent page's address and
// the reading of the redirect that comes back.

#include <optional>
#include <string_view>

#include <QString>
#include <QUrl>

namespace pelm {

// The unreserved characters of RFC 3986, from which state and verifier are drawn.
inline constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr int kOAuthStateLength = 32;
inline constexpr int kPkceVerifierLength = 43;  // the shortest verifier RFC 7636 allows

// `length` characters drawn uniformly and independently from kUrlSafeAlphabet with the system's
// cryptographically secure random source.
QString randomURLSafeString(int length);

// base64url (no padding) of the SHA-256 digest of the verifier's UTF-8 bytes.
QString pkceS256Challenge(const QString& verifier);

// The redirect URI of the flow: the reversed client identifier followed by ":/oauthredirect".
QString oauthRedirectURI(const QString& reversedClientID);

// "/o/oauth2/v2/auth" under `base`, with the query items client_id, redirect_uri, response_type ("code"),
// scope ("openid email profile"), state, code_challenge and code_challenge_method ("S256"), in this order.
QUrl googleAuthorizationUrl(const QUrl& base, const QString& clientID, const QString& redirectURI,
                            const QString& state, const QString& challenge);

// The authorization code carried by a redirect: the value of its first "code" item, when its first
// "state" item exists, has a value and equals `expectedState`. Nothing otherwise (a refused consent
// carries "error" and no code). The state is checked before the code.
std::optional<QString> oauthCallbackCode(const QUrl& callback, const QString& expectedState);

}  // namespace pelm
