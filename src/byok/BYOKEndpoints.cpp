/*
 * Builds provider URLs by working on copies, leaving the caller's URL unchanged.
 */
#include "byok/BYOKEndpoints.h"

namespace pelm {

QUrl appendPath(QUrl base, const QString& path) {
    QString joined = base.path();
    // Path "/v1/" with "/messages" becomes "/v1/messages", not "/v1//messages".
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
    // The text is already percent-encoded, so strict parsing takes it as it stands.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

}  // namespace pelm
