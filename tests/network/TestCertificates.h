#pragma once
// Certificates made at test time: a test certificate authority and a server certificate it signed, for
// the gateway fake's TLS. Nothing is read from or written to disk.

#include <string>
#include <vector>

namespace pelm::testing {

struct TestCertificates {
    std::string authorityPem;    // the test CA's certificate: the client's trusted root
    std::string serverChainPem;  // the server's certificate
    std::string serverPrivateKeyPem;
};

// A new CA, and a server certificate for `subjectAltNames` in OpenSSL's form ("IP:127.0.0.1",
// "DNS:localhost"), valid from an hour ago for a day.
TestCertificates makeTestCertificates(const std::vector<std::string>& subjectAltNames);

}  // namespace pelm::testing
