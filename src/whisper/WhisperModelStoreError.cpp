/*
 * Builds the exceptions for a failed model download: each factory fixes the kind and passes
 * through the one private constructor.
 */
#include "whisper/WhisperModelStoreError.h"

namespace pelm {

// Keeps the text twice: as UTF-8 for what(), and as the QString description() refers to.
WhisperModelStoreError::WhisperModelStoreError(Kind kind, int status, const QString& description)
    : std::runtime_error(description.toStdString())
    , kind_(kind)
    , status_(status)
    , description_(description) {}

// Does not check the range: 204 would give "HTTP 204", so callers rule out success first.
WhisperModelStoreError WhisperModelStoreError::badResponse(int status) {
    return {Kind::badResponse, status, QStringLiteral("HTTP %1").arg(status)};
}

WhisperModelStoreError WhisperModelStoreError::downloadFailed(const QString& description) {
    return {Kind::downloadFailed, 0, description};
}

WhisperModelStoreError WhisperModelStoreError::invalidModel(const QString& reason) {
    return {Kind::invalidModel, 0, reason};
}

}  // namespace pelm
