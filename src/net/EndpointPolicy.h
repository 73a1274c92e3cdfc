#pragma once
// Which addresses may carry a secret (a token, a key, a user's data): encrypted ones anywhere, plain ones
// only to this computer (a local server, a test). Every client of an outside service and every endpoint
// setting applies this one rule.

#include <QString>
#include <QUrl>

namespace pelm {

enum class EndpointProtocol {
    http,       // https anywhere, http only to this computer
    webSocket,  // wss anywhere, ws only to this computer
};

// Whether `host` names this computer: "localhost" (any case) or a loopback address (127.0.0.0/8, ::1, an
// IPv6 address also in brackets).
bool isLoopbackHost(const QString& host);

// Whether a secret may travel to `url` over `protocol`: a valid address with a host, in the protocol's
// encrypted scheme, or in its plain scheme to a loopback host.
bool isSecureEndpoint(const QUrl& url, EndpointProtocol protocol = EndpointProtocol::http);

}  // namespace pelm
