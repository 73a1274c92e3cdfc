#include "auth/SignInEndpoints.h"

#include <QHostAddress>

#include "auth/AuthLogging.h"

namespace pelm {
namespace {

void applyOverride(QUrl& endpoint, const QSettings& settings, const char* key) {
    const QString name = QStringLiteral("signIn/") + QString::fromLatin1(key);
    if (!settings.contains(name)) {
        return;
    }
    const QUrl url(settings.value(name).toString(), QUrl::StrictMode);
    if (!url.isValid() || !isSecureEndpoint(url)) {
        qCWarning(lcFirebaseAuth).noquote()
            << "ignoring the setting" << name << ": not an https address (or http to this computer)";
        return;
    }
    endpoint = url;
}

}  // namespace

SignInEndpoints SignInEndpoints::fromSettings(const QSettings& settings) {
    SignInEndpoints endpoints;
    applyOverride(endpoints.identityToolkit, settings, "identityToolkitURL");
    applyOverride(endpoints.secureToken, settings, "secureTokenURL");
    applyOverride(endpoints.googleAuthorization, settings, "googleAuthorizationURL");
    applyOverride(endpoints.googleToken, settings, "googleTokenURL");
    const QString provider = settings.value(QStringLiteral("signIn/googleProviderID")).toString();
    if (!provider.isEmpty()) {
        endpoints.googleProviderID = provider;
    }
    return endpoints;
}

bool isSecureEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == u"https") {
        return true;
    }
    if (url.scheme() != u"http") {
        return false;
    }
    if (url.host() == u"localhost") {
        return true;
    }
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QUrl endpointUrl(const QUrl& base, const QString& path, const std::optional<QString>& apiKey) {
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(u'/')) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    if (apiKey) {
        url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(*apiKey)),
                     QUrl::StrictMode);
    } else {
        url.setQuery(QString());
    }
    return url;
}

}  // namespace pelm
