/*
 * Gives sign-in failures two texts: a technical one with the kind and the raw detail, and a
 * sentence for the user. For provider errors both the sentence and the field to correct come from
 * one table, searched by the code at the start of the error's text. Other kinds have a fixed
 * sentence and point to no field, and transport failures are a separate type with a sentence of
 * its own.
 */
#include "auth/AuthError.h"

#include <array>
#include <string_view>

namespace pelm {
namespace {

// The service's codes and our own fixed diagnoses, each as one sentence a user understands; the code
// itself stays in the error's text (the log, the sign-in trace, analytics).
struct ProviderSentence {
    std::string_view code;
    const char* sentence;
    SignInFault fault = SignInFault::service;  // the field to correct, if any
};

// Shared by the unknown address and the wrong password, so the message does not tell the user
// which of the two was wrong.
constexpr const char* kWrongCredentials = "The e-mail address or the password is wrong.";
constexpr const char* kBrowserSignInUnfinished = "The sign-in in the browser did not finish — try again.";
constexpr const char* kUnreadableReply = "The sign-in service gave an answer Pelm cannot read.";

// Entries without a third value keep SignInFault::service, meaning that no input field is to
// blame. The codes must match the incoming text exactly, so rewording one here breaks its lookup.
constexpr std::array kProviderSentences{
    ProviderSentence{"EMAIL_NOT_FOUND", kWrongCredentials, SignInFault::password},
    ProviderSentence{"INVALID_PASSWORD", kWrongCredentials, SignInFault::password},
    ProviderSentence{"INVALID_LOGIN_CREDENTIALS", kWrongCredentials, SignInFault::password},
    ProviderSentence{"INVALID_EMAIL", "That is not a valid e-mail address.", SignInFault::email},
    ProviderSentence{"MISSING_EMAIL", "Enter your e-mail address.", SignInFault::email},
    ProviderSentence{"MISSING_PASSWORD", "Enter your password.", SignInFault::password},
    ProviderSentence{"WEAK_PASSWORD", "Choose a password of at least 6 characters.", SignInFault::password},
    ProviderSentence{"EMAIL_EXISTS", "An account with this e-mail address already exists.",
                     SignInFault::email},
    ProviderSentence{"USER_DISABLED", "This account has been turned off.", SignInFault::email},
    ProviderSentence{"TOO_MANY_ATTEMPTS_TRY_LATER", "Too many attempts — wait a few minutes and try again."},
    ProviderSentence{"OPERATION_NOT_ALLOWED", "This way of signing in is not available."},
    ProviderSentence{"INVALID_IDP_RESPONSE", kBrowserSignInUnfinished},
    ProviderSentence{"OAuth callback missing code or state mismatch", kBrowserSignInUnfinished},
    ProviderSentence{"no callback URL", kBrowserSignInUnfinished},
    ProviderSentence{"ASWebAuthenticationSession.start() returned false",
                     "The browser could not be opened for the sign-in."},
    ProviderSentence{"non-JSON response", kUnreadableReply},
    ProviderSentence{"malformed sign-in response", kUnreadableReply},
};

// The service sends a code, sometimes followed by " : " and an explanation
// ("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled ..."); none for a
// code of which we know nothing.
const ProviderSentence* knownCode(const QString& text) {
    // A text without the separator comes back whole, so plain diagnoses such as "no callback URL"
    // are found as well.
    const QString code = text.section(QLatin1String(" : "), 0, 0).trimmed();
    for (const ProviderSentence& known : kProviderSentences) {
        // The comparison is case-sensitive and covers the entire code, so a longer code that
        // merely begins with a known one does not match.
        if (code == QLatin1String(known.code.data(), static_cast<qsizetype>(known.code.size()))) {
            // The pointer refers to the static table, so it stays valid after the call.
            return &known;
        }
    }
    return nullptr;
}

QString providerSentence(const QString& text) {
    const ProviderSentence* known = knownCode(text);
    // Some sentences contain a dash outside ASCII, so they must be decoded as UTF-8. An unknown
    // code gets the general refusal and is not shown to the user.
    return known != nullptr ? QString::fromUtf8(known->sentence)
                            : QStringLiteral("The sign-in service refused the sign-in.");
}

}  // namespace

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
            // The last kind leaves the switch, so that every path returns a name; a value without
            // a case of its own would also be reported as invalidToken.
            break;
    }
    return "invalidToken";
}

AuthError::AuthError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
    what_ = authErrorKindName(kind_);
    // An empty text adds no colon: the result is "network" alone, but "providerError:
    // EMAIL_EXISTS" with a text. The member is read because the parameter has been moved from.
    if (!text_.isEmpty()) {
        what_ += ": " + text_.toStdString();
    }
}

QString AuthError::userMessage() const {
    switch (kind_) {
        case Kind::network:
            return QStringLiteral("The sign-in service is not available right now — try again later.");
        case Kind::providerError:
            // Only this kind uses text_ for the sentence; for the others it appears in what_
            // alone.
            return providerSentence(text_);
        case Kind::notConfigured:
            return QStringLiteral("No account is signed in, or sign-in is not set up on this computer.");
        case Kind::userCanceled:
            return QStringLiteral("The sign-in was cancelled.");
        case Kind::invalidToken:
            break;
    }
    return QStringLiteral("Your sign-in has expired — sign in again.");
}

SignInFault AuthError::fault() const {
    // The table applies to provider errors only, so another kind yields service even if its text
    // happens to equal a known code.
    if (kind_ != Kind::providerError) {
        return SignInFault::service;
    }
    // The same lookup as for the sentence, so message and marked field agree: EMAIL_EXISTS points
    // to the e-mail field, while an unknown code points to none.
    const ProviderSentence* known = knownCode(text_);
    return known != nullptr ? known->fault : SignInFault::service;
}

// what_ is built from the member, as the parameter has been moved from, so reason_ must be
// declared before what_.
TransportError::TransportError(QString reason)
    : reason_(std::move(reason)), what_("transport: " + reason_.toStdString()) {}

QString TransportError::userMessage() const {
    // The reason is left out of this sentence and remains in what_.
    return QStringLiteral("Pelm could not reach the sign-in service — check your internet connection.");
}

}  // namespace pelm
