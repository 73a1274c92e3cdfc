// The gateway client against the fake gateway on 127.0.0.1: starting and stopping the channel, targets
// that can never work, the metadata and the deadline each call carries, and the call adapter's ends.

#include <optional>

#include <QTcpServer>
#include <gmock/gmock.h>

#include "network/FakeGateway.h"
#include "network/GatewayClient.h"
#include "network/GatewayError.h"
#include "network/SpeechCall.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::CallRecord;
using testing::CallScript;
using ::testing::ElementsAre;
using testing::FakeGateway;
using ::testing::IsEmpty;
using testing::runTask;
using testing::runUntil;

// Without `idToken` the client has no fixed token, and then a token can come only from a provider.
GatewayClient::Config plainConfig(int port, std::optional<QString> idToken = std::nullopt) {
    GatewayClient::Config config{QStringLiteral("127.0.0.1"), port, false, std::move(idToken)};
    return config;
}

// The closure keeps its own copy of the token. An empty optional plays a provider that is there
// but has no token to give, which is not the same as having no provider.
GatewayClient::TokenProvider providerOf(std::optional<QString> token) {
    return [token]() -> QCoro::Task<std::optional<QString>> {
        co_return token;
    };
}

// One call with the client's metadata and options: a start request, then the end of the requests, and
// the call's status once the gateway has ended it.
QCoro::Task<grpc::Status> oneCall(GatewayClient& client) {
    const CallMetadata metadata = co_await client.metadata();
    SpeechCall call = SpeechCall::open(client.client(), metadata, client.callOptions());
    gateway::AudioRequest start;
    start.mutable_start()->set_session_id("S");
    co_await call.write(std::move(start));
    call.closeRequests();
    bool more = true;
    // The responses are read and dropped until the empty one that marks their end; only then is
    // the status awaited.
    while (more) {
        const std::optional<gateway::SpeechResponse> response = co_await call.responses().next();
        more = response.has_value();
    }
    co_return co_await call.finished();
}

// Wraps a single read in a task that `runTask` can drive, so a test can take the replies one at a
// time. The call is held by reference and must outlive the task.
QCoro::Task<std::optional<gateway::SpeechResponse>> nextResponse(SpeechCall& call) {
    co_return co_await call.responses().next();
}

TEST(GatewayClient, StartsOnceLogsOnceAndStartsAgainAfterStop) {
    testing::LogCapture log;
    // No gateway is set up for this port: starting opens the channel without needing an answer.
    GatewayClient client(plainConfig(50051));
    runTask(client.stop());  // never started: nothing to do
    EXPECT_EQ(client.client(), nullptr);

    runTask(client.start());
    const auto first = client.client();
    runTask(client.start());
    // The second start must leave the open channel in place, not swap it for a new one.
    EXPECT_EQ(client.client(), first);
    int opened = 0;
    // The whole text is compared, and the count covers both starts so far, so a second start that
    // logged again would make it 2.
    for (const auto& message : log.messages()) {
        if (message.category == "com.pelm.mac.GatewayClient" &&
            message.text == "gateway channel opened host=127.0.0.1 port=50051 tls=false") {
            ++opened;
        }
    }
    EXPECT_EQ(opened, 1);

    runTask(client.stop());
    EXPECT_EQ(client.client(), nullptr);
    runTask(client.start());
    EXPECT_NE(client.client(), nullptr);
    EXPECT_NE(client.client(), first);
}

TEST(GatewayClient, OnlyAChannelWhoseConnectionFailedIsReopened) {
    GatewayClient notStarted(plainConfig(50051));
    // With no channel there is nothing that could have failed, so this must not open one either.
    notStarted.reconnectIfFailed();
    EXPECT_EQ(notStarted.client(), nullptr);

    FakeGateway fake;
    GatewayClient connected(plainConfig(fake.port()));
    runTask(connected.start());
    // Waiting for the connection first makes sure that the next call meets a working channel and
    // not one still connecting.
    runTask(connected.waitUntilConnected(connected.client()));
    const auto working = connected.client();
    connected.reconnectIfFailed();
    EXPECT_EQ(connected.client(), working);

    // Listening without a port lets the system pick a free one. After the close nothing listens
    // there, so a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    GatewayClient refused(plainConfig(refusingPort));
    runTask(refused.start());
    const auto failed = refused.client();
    // The wait has to fail before `reconnectIfFailed`, since only a failed connection gives it a
    // reason to replace the channel.
    EXPECT_THROW(runTask(refused.waitUntilConnected(failed)), GatewayCallError);
    refused.reconnectIfFailed();
    EXPECT_NE(refused.client(), nullptr);
    EXPECT_NE(refused.client(), failed);
}

struct UnusableTarget {
    const char* name;
    QString host;
    // Wide enough to hold -1 and 65536 as they are, so that the range check sees them and not a
    // shortened value.
    std::int64_t port;
    bool useTLS;
    std::string trustedRootsPem;
};

TEST(GatewayClient, StartFailsOnATargetThatCanNeverWork) {
    // Each case spoils one field and keeps the others usable, so the error can be put down to that
    // field.
    const UnusableTarget targets[] = {
        {"an empty host", "", 443, true, {}},
        {"port 0", "gateway.example", 0, true, {}},
        {"a negative port", "gateway.example", -1, true, {}},
        {"a port beyond 65535", "gateway.example", 65536, true, {}},
        {"a blank in the host", "gate way.example", 443, true, {}},
        {"a path in the host", "gateway.example/speech", 443, true, {}},
        {"a host with its port", "gateway.example:443", 443, true, {}},
        {"trusted roots without a certificate", "gateway.example", 443, true, "not a certificate"},
        {"a broken certificate among the roots", "gateway.example", 443, true,
         "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        GatewayClient client({target.host, target.port, target.useTLS, std::nullopt, target.trustedRootsPem});
        EXPECT_THROW(runTask(client.start()), GatewayTargetError);
        // A failed start leaves the client as if it had never been started.
        EXPECT_EQ(client.client(), nullptr);
    }
}

TEST(GatewayClient, StartAcceptsHostNamesAndAddressesWithoutConnecting) {
    // An IPv6 address is accepted with and without brackets, so a colon alone does not rule a host
    // out, although "gateway.example:443" is refused above.
    for (const QString& host : {QStringLiteral("gateway.pelm.example"), QStringLiteral("localhost"),
                                QStringLiteral("10.0.0.7"), QStringLiteral("::1"), QStringLiteral("[::1]")}) {
        SCOPED_TRACE(host.toStdString());
        GatewayClient client({host, 443, true, std::nullopt});
        EXPECT_NO_THROW(runTask(client.start()));
        EXPECT_NE(client.client(), nullptr);
    }
}

struct MetadataCase {
    const char* name;
    // The outer level says whether there is a provider, the inner one whether it has a token. In
    // the table `std::optional<QString>()` therefore means a provider without a token, and
    // `std::nullopt` no provider.
    std::optional<std::optional<QString>> provider;  // none: no provider at all
    std::optional<QString> fixedToken;
    // The header values as the gateway received them; empty when no header was sent.
    std::vector<std::string> expected;
};

TEST(GatewayClient, TheAuthorizationComesFromTheProviderThenTheFixedToken) {
    const MetadataCase cases[] = {
        {"the provider's token wins", std::optional<QString>("live"), QString("fixed"), {"Bearer live"}},
        {"the fixed token when the provider has none",
         std::optional<QString>(),
         QString("fixed"),
         {"Bearer fixed"}},
        {"the fixed token without a provider", std::nullopt, QString("fixed"), {"Bearer fixed"}},
        {"no header without either", std::optional<QString>(), std::nullopt, {}},
        {"an empty token is still sent", std::optional<QString>(""), std::nullopt, {"Bearer "}},
    };
    for (const auto& metadataCase : cases) {
        SCOPED_TRACE(metadataCase.name);
        // A new gateway for each case, so that its first recorded call is the one this case made.
        FakeGateway fake;
        GatewayClient client(
            plainConfig(fake.port(), metadataCase.fixedToken),
            metadataCase.provider ? providerOf(*metadataCase.provider) : GatewayClient::TokenProvider());
        runTask(client.start());
        const grpc::Status status = runTask(oneCall(client));
        EXPECT_TRUE(status.ok()) << status.error_message();
        ASSERT_EQ(fake.callCount(), 1u);
        // For the empty token this is "Bearer " with nothing after the blank: an empty token
        // counts as present, unlike a missing one.
        EXPECT_EQ(fake.calls()[0].authorization, metadataCase.expected);
    }
}

TEST(GatewayClient, ATokenNeverTravelsInPlaintextToAnotherComputer) {
    testing::LogCapture log;
    GatewayClient client({QStringLiteral("gateway.pelm.example"), 8080, false, QString("fixed")},
                         providerOf("live"));
    // The start itself succeeds. Only the token is held back, and that goes for the fixed one as
    // well as the provider's.
    runTask(client.start());
    EXPECT_THAT(runTask(client.metadata()), IsEmpty());
    EXPECT_TRUE(log.contains("com.pelm.mac.GatewayClient", "no ID token will be sent"));
    // The warning must not give away the token it is about.
    EXPECT_FALSE(log.anyContains("live"));

    GatewayClient overTls({QStringLiteral("gateway.pelm.example"), 443, true, std::nullopt},
                          providerOf("live"));
    // This client was never started: the metadata depends on the configuration and the provider,
    // not on an open channel.
    EXPECT_THAT(runTask(overTls.metadata()),
                ElementsAre(std::pair<std::string, std::string>("authorization", "Bearer live")));
}

TEST(GatewayClient, EveryCallHasTheDeadlineOfTheFixedTokenOrOfTheStream) {
    FakeGateway fake;
    // The provider is there in both clients, so the fixed token alone makes the difference: 600
    // seconds with it, the configured stream deadline without it.
    GatewayClient withFixedToken(plainConfig(fake.port(), QString("fixed")), providerOf("live"));
    GatewayClient::Config config = plainConfig(fake.port());
    config.streamDeadline = 2h;
    GatewayClient withoutFixedToken(config, providerOf("live"));
    EXPECT_EQ(withFixedToken.callOptions().timeout, 600s);
    EXPECT_EQ(withoutFixedToken.callOptions().timeout, 2h);

    runTask(withFixedToken.start());
    runTask(withoutFixedToken.start());
    // Both calls are opened between these two times, so each deadline must lie between `before`
    // and `after` plus its own time-out, give or take the slack below.
    const auto before = std::chrono::system_clock::now();
    runTask(oneCall(withFixedToken));
    runTask(oneCall(withoutFixedToken));
    const auto after = std::chrono::system_clock::now();
    const std::vector<CallRecord> calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    // gRPC rounds a long time-out up on the wire (to whole tens of seconds for two hours).
    EXPECT_GE(calls[0].deadline, before + 600s - 1s);
    EXPECT_LE(calls[0].deadline, after + 600s + 20s);
    EXPECT_GE(calls[1].deadline, before + 2h - 1s);
    EXPECT_LE(calls[1].deadline, after + 2h + 20s);
}

TEST(SpeechCall, DroppingAnOpenCallCancelsIt) {
    FakeGateway fake;
    // The gateway never ends the call by itself, so an end can only come from the client.
    fake.setDefaultScript(CallScript().neverEnd());
    GatewayClient client(plainConfig(fake.port()));
    runTask(client.start());
    {
        // The block exists for its closing brace, where the call is destroyed while still open.
        SpeechCall call = SpeechCall::open(client.client(), {}, client.callOptions());
        gateway::AudioRequest start;
        start.mutable_start();
        EXPECT_TRUE(runTask(call.write(std::move(start))));
        // The start must have arrived before the call is dropped; otherwise the gateway might have
        // no record of a call to look at.
        runUntil([&] { return fake.callCount() == 1 && !fake.calls()[0].requests.empty(); });
    }
    runUntil([&] { return fake.calls()[0].cancelled && fake.calls()[0].ended; });
}

TEST(SpeechCall, TheGatewaysStatusEndsTheCallAndRefusesLaterWrites) {
    FakeGateway fake;
    // On the start request the gateway sends one reply and then ends the call with an error,
    // without waiting for the client to close its requests.
    fake.setDefaultScript(
        CallScript().onStart({testing::transcriptReply("partial", false, 1)},
                             grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no access")));
    GatewayClient client(plainConfig(fake.port()));
    runTask(client.start());
    SpeechCall call = SpeechCall::open(client.client(), {}, client.callOptions());
    gateway::AudioRequest start;
    start.mutable_start();
    EXPECT_TRUE(runTask(call.write(std::move(start))));
    // The reply sent ahead of the error is still delivered; the error does not overtake it.
    const std::optional<gateway::SpeechResponse> reply = runTask(nextResponse(call));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->transcript().text(), "partial");
    EXPECT_FALSE(runTask(nextResponse(call)).has_value());  // the responses end with the call
    gateway::AudioRequest stop;
    stop.mutable_stop();
    // By now the client has read the end of the responses, so the write is refused with false and
    // does not throw.
    EXPECT_FALSE(runTask(call.write(std::move(stop))));
    // The refused write leaves the gateway's own code and message in place.
    const grpc::Status status = runTask(call.finished());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(status.error_message(), "no access");
}

}  // namespace
}  // namespace pelm
