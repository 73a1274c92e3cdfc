#include "auth/AuthError.h"

namespace pelm {

const char* authErrorKindName(AuthError::Kind kind) noexcept {
    switch (kind) {
        case AuthError::Kind::network:
            return "network";
        case AuthError::Kind::providerError:
            return "providerError";
        case AuthError::Kind::notConfigured:
            return "notConfigured";
        case AuthError::Kind::userCanceled:
            return "userCanceled";
        case AuthError::Kind::invalidToken:
            break;
    }
    return "invalidToken";
}

AuthError::AuthError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
    what_ = authErrorKindName(kind_);
    if (!text_.isEmpty()) {
        what_ += ": " + text_.toStdString();
    }
}

QString AuthError::userMessage() const {
    switch (kind_) {
        case Kind::network:
            return QStringLiteral("The sign-in service could not be used right now. Please try again later.");
        case Kind::providerError:
            return QStringLiteral("Sign-in failed: %1").arg(text_);
        case Kind::notConfigured:
            return QStringLiteral("No account is signed in, or sign-in is not set up on this computer.");
        case Kind::userCanceled:
            return QStringLiteral("The sign-in was cancelled.");
        case Kind::invalidToken:
            break;
    }
    return QStringLiteral("Your sign-in has expired. Please sign in again.");
}

TransportError::TransportError(QString reason)
    : reason_(std::move(reason)), what_("transport: " + reason_.toStdString()) {}

QString TransportError::userMessage() const {
    return QStringLiteral("Pelm could not reach the sign-in service (%1). Check your internet connection.")
        .arg(reason_);
}

}  // namespace pelm
