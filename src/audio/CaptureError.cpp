/*
 * Builds each kind of capture error through a named factory, all of which go through one private
 * constructor. The log text is composed there once and stored, so what() can later return a
 * pointer without allocating or throwing.
 */
#include "audio/CaptureError.h"

#include <utility>

#include "audio/CaptureMessages.h"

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

// The members are initialised in declaration order, so generic_ comes last and reads the finished
// kind_ and detail_; the parameter detail has already been moved from. userMessage_ is only a
// view, so its text must outlive the error.
CaptureError::CaptureError(Kind kind, std::string detail, std::string_view userMessage)
    : kind_(kind)
    , detail_(std::move(detail))
    , userMessage_(userMessage)
    , generic_(genericForm(kind_, detail_)) {}

CaptureError CaptureError::engineStartFailed(std::string description, std::string_view userMessage) {
    return CaptureError(Kind::engineStartFailed, std::move(description), userMessage);
}

CaptureError CaptureError::formatUnsupported(std::string description) {
    return CaptureError(Kind::formatUnsupported, std::move(description),
                        captureMessages::kMicrophoneUnusable);
}

CaptureError CaptureError::converterUnavailable() {
    return CaptureError(Kind::converterUnavailable, {}, captureMessages::kMicrophoneUnusable);
}

}  // namespace pelm
