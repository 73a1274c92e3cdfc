#pragma once
// How the sign-in, token-renewal and Google token services' replies are read, and the errors their
// failures become.

#include <nlohmann/json.hpp>
#include <optional>

#include <QString>
#include <QStringList>

#include "auth/AuthError.h"
#include "auth/AuthHttp.h"
#include "net/JsonObject.h"

namespace pelm {

// The top-level member names of a JSON object (no values), for the trace of a malformed reply.
QStringList memberNames(const nlohmann::json& object);

// A sign-in request answered with a status outside 200 to 299: the service's own message (the "message"
// text of the "error" object) as providerError, otherwise network("HTTP <status>").
AuthError signInFailure(const HttpResponse& reply);

// The members of a successful sign-in reply: "idToken", "refreshToken" and "expiresIn" as texts, the last
// one a number of seconds; "email" when it is a text.
struct SignInTokens {
    QString idToken;
    QString refreshToken;
    double expiresIn = 0;
    std::optional<QString> email;
};
std::optional<SignInTokens> signInTokens(const nlohmann::json& reply);

// A renewal reply: status exactly 200, a JSON object with "id_token", "refresh_token" and "expires_in"
// as texts, the last one a number of seconds (a JSON number is not accepted).
struct RenewedTokens {
    QString idToken;
    QString refreshToken;
    double expiresIn = 0;
};
std::optional<RenewedTokens> renewedTokens(const HttpResponse& reply);
// network("refresh failed: <status> <start of the body>").
AuthError renewalFailure(const HttpResponse& reply);

// Google's code exchange: status exactly 200, a JSON object with "id_token" and "access_token" as texts.
struct GoogleTokens {
    QString idToken;
    QString accessToken;
};
std::optional<GoogleTokens> googleTokens(const HttpResponse& reply);
// network("google /token failed: <status> <start of the body>").
AuthError googleExchangeFailure(const HttpResponse& reply);

}  // namespace pelm
