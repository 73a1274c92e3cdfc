#pragma once
// The failures of signing in.
//
// AuthError: the sign-in's own failures. `network` and `providerError` carry a text for logs and analytics
// (an HTTP status with the start of the reply, or the service's own message such as "INVALID_PASSWORD");
// these texts never hold a token, code, password or key. userMessage() is the one plain sentence to show
// the user: a service's code ("INVALID_PASSWORD") is said in words, and stays in the text for the log.
// TransportError: a request that got no HTTP reply at all (no connection, time-out).
// fault() tells what a failure is about: something the user typed, to be corrected there, or the service.

#include <exception>
#include <string>

#include <QString>

namespace pelm {

// What a failed sign-in is about: the e-mail or the password as typed, or neither (the service, the
// browser, the network: nothing the user typed would change it).
enum class SignInFault { service, email, password };

class AuthError : public std::exception {
public:
    // In declaration order, which gives the numeric codes 0 to 4.
    enum class Kind { network, providerError, notConfigured, userCanceled, invalidToken };

    static AuthError network(QString text) { return AuthError(Kind::network, std::move(text)); }
    static AuthError providerError(QString text) { return AuthError(Kind::providerError, std::move(text)); }
    static AuthError notConfigured() { return AuthError(Kind::notConfigured, {}); }
    static AuthError userCanceled() { return AuthError(Kind::userCanceled, {}); }
    static AuthError invalidToken() { return AuthError(Kind::invalidToken, {}); }

    Kind kind() const noexcept { return kind_; }
    const QString& text() const noexcept { return text_; }  // empty for the cases without text

    // One plain sentence for the sign-in screen.
    QString userMessage() const;
    // What it is about: a service's code about the address or the password is about that field; a wrong
    // e-mail or password together is about the password, so that no reply tells which addresses exist.
    SignInFault fault() const;
    // For logs: the case's name, and its text when it has one ("network: HTTP 503").
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const AuthError& a, const AuthError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    AuthError(Kind kind, QString text);

    Kind kind_;
    QString text_;
    std::string what_;
};

// The name of a case in code ("network", "providerError", ...).
const char* authErrorKindName(AuthError::Kind kind) noexcept;

class TransportError : public std::exception {
public:
    // `reason`: what went wrong, without any address ("connection refused", "timed out").
    explicit TransportError(QString reason);

    const QString& reason() const noexcept { return reason_; }
    // One plain sentence for the sign-in screen; the reason is for the log.
    QString userMessage() const;
    static SignInFault fault() { return SignInFault::service; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString reason_;
    std::string what_;
};

}  // namespace pelm
