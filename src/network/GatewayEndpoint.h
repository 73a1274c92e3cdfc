#pragma once
// Where the gateway is and whether a secret may travel there.

#include <cstdint>
#include <string>

#include <QString>

namespace pelm {

// The gRPC target ("dns:///host:port", an IPv6 address in brackets) for a host name or address and a TCP
// port. Throws GatewayTargetError when the host is empty or not a host name or address, or when the port
// is outside 1 to 65535: such a target could never connect.
std::string gatewayTarget(const QString& host, std::int64_t port);

// Throws GatewayTargetError unless `pem` holds at least one certificate and nothing that fails to parse.
void checkTrustedRoots(const std::string& pem);

}  // namespace pelm
