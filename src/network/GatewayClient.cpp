#include "network/GatewayClient.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "net/EndpointPolicy.h"
#include "network/GatewayEndpoint.h"
#include "network/GatewayError.h"
#include "network/NetworkLogging.h"

namespace pelm {
namespace {

// How long a keepalive ping may go unanswered before the connection counts as dead.
constexpr std::chrono::seconds kKeepaliveTimeout{20};
// The longest pause between two tries of a channel to reconnect to a gateway it lost.
constexpr std::chrono::seconds kMaxReconnectBackoff{5};

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(duration.count(), INT32_MAX));
}

// TLS verifies the gateway's certificate against the system's roots (or the configured ones) and its host
// name; no client certificate.
std::shared_ptr<grpc::ChannelCredentials> transportSecurity(const GatewayClient::Config& config) {
    if (!config.useTLS) {
        return grpc::InsecureChannelCredentials();
    }
    grpc::SslCredentialsOptions options;
    if (!config.trustedRootsPem.empty()) {
        checkTrustedRoots(config.trustedRootsPem);
        options.pem_root_certs = config.trustedRootsPem;
    }
    return grpc::SslCredentials(options);
}

grpc::ChannelArguments channelArguments(const GatewayClient::Config& config) {
    grpc::ChannelArguments arguments;
    // Pings during a call find a dead connection (and turn on TCP's own user time-out) long before the
    // stream deadline would; none while idle, which servers refuse.
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, milliseconds(config.keepaliveInterval));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, milliseconds(kKeepaliveTimeout));
    arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    // A call fails as soon as the channel cannot connect, so a gateway that is back must not wait behind
    // gRPC's default back-off of up to two minutes before the channel tries it again.
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, milliseconds(kMaxReconnectBackoff));
    // The channel's connections are its own, so stop() really lets go of them.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return arguments;
}

}  // namespace

QString GatewayClient::defaultHost() {
    return QString::fromUtf8(PELM_GATEWAY_DEFAULT_HOST);
}

GatewayClient::GatewayClient(Config config, TokenProvider tokenProvider)
    : config_(std::move(config)), tokenProvider_(std::move(tokenProvider)) {}

GatewayClient::~GatewayClient() = default;

QCoro::Task<> GatewayClient::start() {
    if (channel_) {
        co_return;
    }
    openChannel();
    qCInfo(lcGatewayClient).noquote() << QStringLiteral("gateway channel opened host=%1 port=%2 tls=%3")
                                             .arg(config_.host)
                                             .arg(config_.port)
                                             .arg(config_.useTLS ? "true" : "false");
    if (!maySendSecrets()) {
        qCWarning(lcGatewayClient)
            << "the gateway channel is plaintext to another computer: no ID token will be sent";
    }
}

void GatewayClient::openChannel() {
    const std::string target = gatewayTarget(config_.host, config_.port);
    const std::shared_ptr<grpc::ChannelCredentials> security = transportSecurity(config_);
    channel_ = grpc::CreateCustomChannel(target, security, channelArguments(config_));
    // Connect now, so that the next dictation finds the channel ready.
    channel_->GetState(/*try_to_connect=*/true);
}

void GatewayClient::reconnectIfFailed() {
    if (!channel_ || channel_->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_TRANSIENT_FAILURE) {
        return;
    }
    // The failed channel holds no connection, so no call is lost with it.
    openChannel();
    qCInfo(lcGatewayClient) << "gateway channel reopened after a failed connection";
}

QCoro::Task<> GatewayClient::stop() {
    channel_.reset();
    co_return;
}

CallOptions GatewayClient::callOptions() const {
    if (config_.idToken) {
        return CallOptions{kFixedTokenCallTimeout};
    }
    return CallOptions{config_.streamDeadline};
}

QCoro::Task<CallMetadata> GatewayClient::metadata() {
    CallMetadata metadata;
    std::optional<QString> token;
    if (tokenProvider_) {
        token = co_await tokenProvider_();
    }
    if (!token) {
        token = config_.idToken;
    }
    if (token && maySendSecrets()) {
        metadata.emplace_back("authorization", "Bearer " + token->toStdString());
    }
    co_return metadata;
}

QCoro::Task<> GatewayClient::waitUntilConnected(std::shared_ptr<grpc::Channel> channel) {
    const auto deadline = std::chrono::system_clock::now() + config_.connectTimeout;
    for (;;) {
        const grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
        if (state == GRPC_CHANNEL_READY) {
            co_return;
        }
        // A refused or broken connection (or a failed TLS handshake) leaves the channel in TRANSIENT_FAILURE
        // until one of its own later tries succeeds; waiting for the deadline there would only hold the
        // retry rule back.
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
            throw GatewayCallError(static_cast<int>(grpc::StatusCode::UNAVAILABLE),
                                   "the connection to the gateway failed");
        }
        auto waitForChange = [channel, state, deadline] {
            return channel->WaitForStateChange(state, deadline);
        };
        const bool changed = co_await connectionWaits_.run(std::move(waitForChange));
        if (!changed) {
            throw GatewayError::timeout("the gateway did not connect within " +
                                        std::to_string(config_.connectTimeout.count()) + " ms");
        }
    }
}

bool GatewayClient::maySendSecrets() const {
    return config_.useTLS || isLoopbackHost(config_.host);
}

}  // namespace pelm
