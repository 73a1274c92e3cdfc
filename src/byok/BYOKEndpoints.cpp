#include "byok/BYOKEndpoints.h"

#include <QHostAddress>

namespace pelm {

bool mayCarryKey(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme();
    if (scheme == u"https" || scheme == u"wss") {
        return true;
    }
    if (scheme != u"http" && scheme != u"ws") {
        return false;
    }
    if (url.host() == u"localhost") {
        return true;
    }
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QUrl appendPath(QUrl base, const QString& path) {
    QString joined = base.path();
    while (joined.endsWith(QLatin1Char('/'))) {
        joined.chop(1);
    }
    base.setPath(joined + path);
    return base;
}

QUrl withQuery(QUrl url, const std::vector<std::pair<QString, QString>>& items) {
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

}  // namespace pelm
