#pragma once
// GatewayClient: the process's one channel to the speech gateway (HTTP/2, with or without TLS), over which
// every cloud dictation opens its own StreamingSpeech call, and the metadata and options of each call.
//
// The application creates one client at start-up with the gateway configuration and a token provider,
// starts it when the cloud engine is in use and stops it at shutdown. Connecting is lazy: start() fails
// only when the configuration cannot make a usable channel (the caller then shows "Gateway connect
// failed"); a gateway that cannot be reached fails the calls instead, which the dictation session retries.
//
// Confined to the main thread. The channel's network work runs on gRPC's own threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QCoroTask>
#include <QString>
#include <grpcpp/channel.h>

#include "core/WorkerThread.h"
#include "network/SpeechCall.h"

namespace pelm {

class GatewayClient {
public:
    // How long the gateway has to end a call after the stop request, unless configured otherwise.
    static constexpr std::chrono::seconds kReplyTimeoutAfterStop{30};

    struct Config {
        Config(QString host, std::int64_t port, bool useTLS, std::optional<QString> idToken = std::nullopt,
               std::string trustedRootsPem = {})
            : host(std::move(host))
            , port(port)
            , useTLS(useTLS)
            , idToken(std::move(idToken))
            , trustedRootsPem(std::move(trustedRootsPem)) {}

        QString host;                    // host name or address of the gateway
        std::int64_t port;               // TCP port
        bool useTLS;                     // TLS with the server's certificate verified, or plaintext HTTP/2
        std::optional<QString> idToken;  // fixed ID token when the provider gives none; calls then last 600 s

        // Transport settings. The defaults suit the production gateway; tests shorten them.
        std::string trustedRootsPem;  // PEM roots that verify the gateway's certificate; empty: the system's
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);  // for each call's connection
        std::chrono::milliseconds streamDeadline = std::chrono::hours(1);     // longer than any dictation
        std::chrono::milliseconds keepaliveInterval = std::chrono::seconds(60);
        std::chrono::milliseconds replyTimeoutAfterStop = kReplyTimeoutAfterStop;  // see DictationSession
    };

    // The signed-in user's current ID token (the token alone, without a scheme), or none. Never fails;
    // asked once per call attempt, and its answer is not kept.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::seconds kFixedTokenCallTimeout{600};

    // The production gateway's host name, a build setting (PELM_GATEWAY_DEFAULT_HOST): the application's
    // choice when its environment names no host.
    static QString defaultHost();

    explicit GatewayClient(Config config, TokenProvider tokenProvider = {});
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;
    ~GatewayClient();

    // Opens the channel; does nothing when it is open. Throws GatewayTargetError when the configuration
    // cannot make a usable channel: an empty or malformed host, a port outside 1 to 65535, trusted roots
    // that hold no certificate.
    [[nodiscard]] QCoro::Task<> start();

    // Lets go of the channel: calls in progress may finish, no new call can open. The client can be
    // started again.
    [[nodiscard]] QCoro::Task<> stop();

    // The started channel, or null while the client is not started.
    std::shared_ptr<grpc::Channel> client() const { return channel_; }

    const Config& config() const noexcept { return config_; }

    // The options of one call: 600 s when a fixed ID token is configured, else the stream deadline.
    CallOptions callOptions() const;

    // The metadata of one call: "authorization" with "Bearer " and the provider's token, else the fixed
    // token; none without either. A token never travels in plaintext to a host other than this computer:
    // over such a channel the metadata stays empty.
    [[nodiscard]] QCoro::Task<CallMetadata> metadata();

    // Gives the next call a channel that really tries the gateway: a channel whose connection failed keeps
    // failing every call at once until its own reconnect timer fires (seconds later), and gRPC's reset of
    // that timer does not help, since the channel goes on reporting the failure while it tries again. Such
    // a channel is replaced by a new one; any other is kept. Every dictation starts with this, so the first
    // dictation after an outage reaches a gateway that is back. Does nothing while not started.
    void reconnectIfFailed();

    // Resumes once `channel` is connected. Throws GatewayCallError with UNAVAILABLE as soon as the channel
    // reports a failed connection, and GatewayError::timeout when it has neither connected nor failed within
    // the connect deadline. The wait blocks a worker thread of the client's, never the caller's.
    [[nodiscard]] QCoro::Task<> waitUntilConnected(std::shared_ptr<grpc::Channel> channel);

private:
    void openChannel();
    bool maySendSecrets() const;

    const Config config_;
    const TokenProvider tokenProvider_;
    std::shared_ptr<grpc::Channel> channel_;
    WorkerThread connectionWaits_{"gateway-connect"};
};

}  // namespace pelm
