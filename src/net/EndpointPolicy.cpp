/*
 * Tells whether a URL is encrypted or stays on this computer, judging by its text alone.
 */
#include "net/EndpointPolicy.h"

#include <QHostAddress>

namespace pelm {

bool isLoopbackHost(const QString& host) {
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']')) {
        bare = bare.mid(1, bare.size() - 2);
    }
    if (bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // No name is looked up: a host that is not a literal address gives a null address and fails.
    const QHostAddress address(bare);
    return !address.isNull() && address.isLoopback();
}

bool isSecureEndpoint(const QUrl& url, EndpointProtocol protocol) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const bool web = protocol == EndpointProtocol::http;
    const QString scheme = url.scheme();
    if (scheme == (web ? u"https" : u"wss")) {
        return true;
    }
    return scheme == (web ? u"http" : u"ws") && isLoopbackHost(url.host());
}

}  // namespace pelm
