#include "audio/CaptureError.h"

#include <utility>

namespace pelm {
namespace {

std::string genericForm(CaptureError::Kind kind, const std::string& detail) {
    switch (kind) {
        case CaptureError::Kind::engineStartFailed:
            return "engineStartFailed(\"" + detail + "\")";
        case CaptureError::Kind::formatUnsupported:
            return "formatUnsupported(\"" + detail + "\")";
        case CaptureError::Kind::converterUnavailable:
            break;
    }
    return "converterUnavailable";
}

}  // namespace

CaptureError::CaptureError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), generic_(genericForm(kind_, detail_)) {}

CaptureError CaptureError::engineStartFailed(std::string description) {
    return CaptureError(Kind::engineStartFailed, std::move(description));
}

CaptureError CaptureError::formatUnsupported(std::string description) {
    return CaptureError(Kind::formatUnsupported, std::move(description));
}

CaptureError CaptureError::converterUnavailable() {
    return CaptureError(Kind::converterUnavailable, {});
}

}  // namespace pelm
