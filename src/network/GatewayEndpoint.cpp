#include "network/GatewayEndpoint.h"

#include <memory>

#include <QHostAddress>
#include <QRegularExpression>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "network/GatewayError.h"

namespace pelm {
namespace {

QString withoutBrackets(const QString& host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        return host.mid(1, host.size() - 2);
    }
    return host;
}

bool isHostName(const QString& host) {
    // Letters, digits, hyphens and underscores in dot-separated labels; nothing that could change what the
    // target means (a slash, a blank, a scheme, a user name).
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]*)(\\.[A-Za-z0-9_-]+)*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

}  // namespace

std::string gatewayTarget(const QString& host, std::int64_t port) {
    if (host.isEmpty()) {
        throw GatewayTargetError("the gateway host is empty");
    }
    if (port < 1 || port > 65535) {
        throw GatewayTargetError("the gateway port " + std::to_string(port) + " is not a TCP port");
    }
    const QString bare = withoutBrackets(host);
    const QHostAddress address(bare);
    QString authority;
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol) {
        authority = QLatin1Char('[') + bare + QLatin1Char(']');
    } else if (!address.isNull() || isHostName(host)) {
        authority = host;
    } else {
        throw GatewayTargetError("the gateway host \"" + host.toStdString() +
                                 "\" is not a host name or address");
    }
    return "dns:///" + authority.toStdString() + ":" + std::to_string(port);
}

void checkTrustedRoots(const std::string& pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    int certificates = 0;
    ERR_clear_error();
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++certificates;
    }
    // Reading stops with "no start line" at the end of the text; any other error is a broken certificate.
    const unsigned long error = ERR_peek_last_error();
    const bool cleanEnd =
        error == 0 || (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE);
    ERR_clear_error();
    if (certificates == 0 || !cleanEnd) {
        throw GatewayTargetError("the gateway's trusted root certificates cannot be read");
    }
}

}  // namespace pelm
