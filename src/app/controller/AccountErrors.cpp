/*
 * Turns the exception of a failed sign-in into a text for the user, a fault category and an
 * analytics label. The functions keep no state and find the error's kind with dynamic_cast, so
 * they need the caught object by reference: a copy sliced to std::exception would get the general
 * answer.
 */
#include "app/controller/AccountErrors.h"

#include "auth/AuthError.h"

namespace pelm {

// The full stop goes too: "Timed out. Try again." gives "Timed out", while "Timed out." has no
// space after its stop and stays whole.
QString firstSentence(const QString& description) {
    const qsizetype end = description.indexOf(QLatin1String(". "));
    return end < 0 ? description : description.left(end);
}

QString friendlyAuthError(const std::exception& error) {
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        return auth->userMessage();
    }
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        return transport->userMessage();
    }
    return firstSentence(QString::fromUtf8(error.what()));
}

SignInFault signInFault(const std::exception& error) {
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        return auth->fault();
    }
    return SignInFault::service;
}

QString analyticsErrorLabel(const std::exception& error) {
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        switch (auth->kind()) {
            case AuthError::Kind::providerError:
                return auth->text();
            case AuthError::Kind::network:
                return QStringLiteral("network");
            case AuthError::Kind::notConfigured:
                return QStringLiteral("not_configured");
            case AuthError::Kind::invalidToken:
                return QStringLiteral("invalid_token");
            // Leaves the switch to share the label below it.
            case AuthError::Kind::userCanceled:
                break;
        }
        return QStringLiteral("AuthError");
    }
    if (dynamic_cast<const TransportError*>(&error) != nullptr) {
        return QStringLiteral("TransportError");
    }
    return QStringLiteral("Error");
}

}  // namespace pelm
