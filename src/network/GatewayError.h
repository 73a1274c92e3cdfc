#pragma once
// The failures of the gateway's channel and calls. None carries a token or any other secret.
//
// GatewayError: the client's own failures, compared by case. `notStarted`: a call was attempted while the
// client had no channel. `streamClosed`: the call ended while requests were still being written.
// `timeout`: the channel did not connect within the connect deadline, or the gateway did not end the call
// within the bounded wait after the stop request.
// GatewayCallError: a call that ended with a gRPC status other than OK (refused connection, time-out of
// the stream, the server's own failure, a response that could not be decoded).
// GatewayTargetError: start() could not make a channel of the configuration (empty host, bad port, TLS
// roots that hold no certificate).

#include <exception>
#include <string>

namespace pelm {

class GatewayError final : public std::exception {
public:
    enum class Kind { notStarted, streamClosed, timeout };

    static GatewayError notStarted() { return GatewayError(Kind::notStarted, {}); }
    static GatewayError streamClosed() { return GatewayError(Kind::streamClosed, {}); }
    // `what`: which wait ran out, for the log.
    static GatewayError timeout(std::string what) { return GatewayError(Kind::timeout, std::move(what)); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const GatewayError& a, const GatewayError& b) { return a.kind_ == b.kind_; }

private:
    GatewayError(Kind kind, std::string detail);

    Kind kind_;
    std::string description_;
};

class GatewayCallError final : public std::exception {
public:
    // `statusCode` is a grpc::StatusCode; `message` the status's text.
    GatewayCallError(int statusCode, std::string message);

    int statusCode() const noexcept { return statusCode_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int statusCode_;
    std::string message_;
    std::string description_;
};

class GatewayTargetError final : public std::exception {
public:
    explicit GatewayTargetError(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

}  // namespace pelm
