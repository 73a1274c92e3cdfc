#pragma once
// Where the sign-in's outside services are: base URLs (scheme, host, optional port and path prefix) that
// are settings, with the real services as defaults, so that tests can point them at a local server. The
// paths below each base are fixed. Secrets travel only over TLS, except to a loopback address.

#include <optional>

#include <QSettings>
#include <QString>
#include <QUrl>

namespace pelm {

struct SignInEndpoints {
    QUrl identityToolkit{QStringLiteral("https://identitytoolkit.googleapis.com")};  // sign-in service
    QUrl secureToken{QStringLiteral("https://securetoken.googleapis.com")};          // token renewal
    QUrl googleAuthorization{QStringLiteral("https://accounts.google.com")};         // Google's consent page
    QUrl googleToken{QStringLiteral("https://oauth2.googleapis.com")};               // Google's code exchange
    // The sign-in service's identifier of the Google identity provider.
    QString googleProviderID = QStringLiteral("google.com");

    // The defaults, with the overrides found under "signIn/" in `settings` ("identityToolkitURL",
    // "secureTokenURL", "googleAuthorizationURL", "googleTokenURL", "googleProviderID"). An override that
    // is not a secure address is ignored, with a warning.
    static SignInEndpoints fromSettings(const QSettings& settings);
};

// Whether secrets may be sent to `url`: https, or http to a loopback address.
bool isSecureEndpoint(const QUrl& url);

// `base` with `path` appended to its path, and the query "key=" + the percent-encoded key when given.
QUrl endpointUrl(const QUrl& base, const QString& path, const std::optional<QString>& apiKey = std::nullopt);

}  // namespace pelm
