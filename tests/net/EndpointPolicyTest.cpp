// Which addresses may carry a secret, for HTTP and WebSocket.
#include <gmock/gmock.h>

#include "net/EndpointPolicy.h"

namespace pelm {
namespace {

// Runs one table of addresses through both forms of isSecureEndpoint: the call with one argument
// checks the HTTP rule, the second argument selects WebSocket. Encrypted schemes pass for remote
// hosts, plain ones just for loopback, and a scheme does not count for the other protocol: "https"
// gives true and false, "wss" false and true.
TEST(EndpointPolicy, SecretsGoOnlyOverTlsOrToThisComputer) {
    struct Case {
        const char* url;
        bool overHttp;
        bool overWebSocket;
    } const cases[] = {
        {"https://identitytoolkit.googleapis.com", true, false},
        {"wss://api.deepgram.com", false, true},
        {"http://127.0.0.1:8080", true, false},
        {"ws://127.0.0.1:8080", false, true},
        {"http://127.5.0.1", true, false},
        {"http://localhost:1234", true, false},
        {"http://LOCALHOST:1234", true, false},
        {"http://[::1]:99", true, false},
        {"http://identitytoolkit.googleapis.com", false, false},
        {"ws://api.deepgram.com", false, false},
        {"http://192.168.1.10", false, false},
        {"http://localhost.example.com", false, false},
        {"http://127.0.0.1.example.com", false, false},
        {"ftp://127.0.0.1", false, false},
        {"https://", false, false},
        {"", false, false},
    };
    // EXPECT lets the loop go on after a mismatch, so the streamed address is what tells which row
    // failed.
    for (const auto& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(isSecureEndpoint(url), c.overHttp) << c.url;
        EXPECT_EQ(isSecureEndpoint(url, EndpointProtocol::webSocket), c.overWebSocket) << c.url;
    }
}

TEST(EndpointPolicy, LoopbackHostsAreNamesOrAddressesOfThisComputer) {
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]"}) {
        EXPECT_TRUE(isLoopbackHost(QString::fromLatin1(host))) << host;
    }
    for (const char* host : {"", "example.com", "10.0.0.1", "::2", "[::1", "localhost:443", "0.0.0.0"}) {
        EXPECT_FALSE(isLoopbackHost(QString::fromLatin1(host))) << host;
    }
}

}  // namespace
}  // namespace pelm
