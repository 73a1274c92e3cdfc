/*
 * Composes the what() texts of GatewayError and GatewayCallError once, at construction, so that
 * what() only returns a pointer into a stored string.
 */
#include "network/GatewayError.h"

#include <array>

namespace pelm {
namespace {

const char* kindName(GatewayError::Kind kind) {
    switch (kind) {
        case GatewayError::Kind::notStarted:
            return "notStarted";
        case GatewayError::Kind::streamClosed:
            return "streamClosed";
        case GatewayError::Kind::timeout:
            return "timeout";
    }
    return "unknown";
}

// grpc::StatusCode names, by number.
std::string statusName(int code) {
    // A name's position is its status code, so the order must not change; a code outside 0 to 16,
    // say 17, becomes "status 17".
    static constexpr std::array<const char*, 17> names = {
        "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
        "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
        "DATA_LOSS", "UNAUTHENTICATED"};
    if (code >= 0 && code < static_cast<int>(names.size())) {
        return names[static_cast<std::size_t>(code)];
    }
    return "status " + std::to_string(code);
}

}  // namespace

// A timeout with the detail "no reply" reads "timeout: no reply"; without detail the kind stands
// alone.
GatewayError::GatewayError(Kind kind, std::string detail)
    : kind_(kind)
    , description_(detail.empty() ? kindName(kind) : std::string(kindName(kind)) + ": " + detail) {}

// The description reads message_, since the parameter is already moved from; this needs
// description_ declared after both other members.
GatewayCallError::GatewayCallError(int statusCode, std::string message)
    : statusCode_(statusCode)
    , message_(std::move(message))
    , description_("the gateway call ended with " + statusName(statusCode_) +
                   (message_.empty() ? std::string() : ": " + message_)) {}

}  // namespace pelm
