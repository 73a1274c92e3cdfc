/*
 * Joins a base address and a fixed path, replacing whatever query the base had.
 */
#include "auth/SignInEndpoints.h"

namespace pelm {

QUrl endpointUrl(const QUrl& base, const QString& path, const std::optional<QString>& apiKey) {
    QUrl url = base;
    QString prefix = base.path();
    // Trailing slashes go first, so "/proxy/" and "/token" join as "/proxy/token".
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
