#pragma once
// Where the sign-in's outside services are: base URLs (scheme, host, optional port and path prefix), with
// the real services as defaults; the application reads overrides from its endpoints file, and tests point
// them at a local server. The paths below each base are fixed. Secrets travel only over TLS, except to a
// loopback address (isSecureEndpoint).

#include <optional>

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
};

// `base` with `path` appended to its path, and the query "key=" + the percent-encoded key when given.
QUrl endpointUrl(const QUrl& base, const QString& path, const std::optional<QString>& apiKey = std::nullopt);

}  // namespace pelm
