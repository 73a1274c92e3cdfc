/*
 * Turns service replies into typed token structs or into errors. The readers share textMember and
 * secondsMember, which report a missing or wrongly typed member as nothing, and a struct is built
 * only when all its required members were found. A caller tries the reader first and asks the
 * matching failure function for the error when it gets nothing.
 */
#include "auth/SignInReplies.h"

#include "auth/EpochSeconds.h"

namespace pelm {
namespace {

using nlohmann::json;

std::optional<QString> textMember(const json& object, const char* name) {
    // On a JSON value that is not an object, find returns end(), so such input also gives nothing
    // and does not throw.
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(member->get<std::string>());
}

std::optional<double> secondsMember(const json& object, const char* name) {
    const auto text = textMember(object, name);
    // The seconds must arrive as text: "3600" goes on to parseSeconds, while the JSON number 3600
    // stops at textMember.
    return text ? parseSeconds(*text) : std::nullopt;
}

AuthError failureWithBody(const char* prefix, const HttpResponse& reply) {
    // The three-argument arg() fills all places in one pass, so a "%1" inside the reply's body is
    // left as it is. Chained calls would substitute into it.
    return AuthError::network(QStringLiteral("%1%2 %3").arg(
        QString::fromLatin1(prefix), QString::number(reply.status), replyStart(reply.body)));
}

}  // namespace

QStringList memberNames(const json& object) {
    QStringList names;
    for (const auto& [name, value] : object.items()) {
        names.append(QString::fromStdString(name));
    }
    return names;
}

AuthError signInFailure(const HttpResponse& reply) {
    if (const auto object = jsonObject(reply.body)) {
        const auto error = object->find("error");
        // The "error" member may be a plain text instead of an object, as OAuth error replies have
        // it; that case falls through to the bare HTTP status.
        if (error != object->end() && error->is_object()) {
            if (const auto message = textMember(*error, "message")) {
                return AuthError::providerError(*message);
            }
        }
    }
    return AuthError::network(QStringLiteral("HTTP %1").arg(reply.status));
}

// Takes an already parsed reply and looks at no status, so the caller must have checked it. A
// missing email does not fail the reading; it is just left empty in the result.
std::optional<SignInTokens> signInTokens(const json& reply) {
    auto idToken = textMember(reply, "idToken");
    auto refreshToken = textMember(reply, "refreshToken");
    const auto expiresIn = secondsMember(reply, "expiresIn");
    if (!idToken || !refreshToken || !expiresIn) {
        return std::nullopt;
    }
    return SignInTokens{std::move(*idToken), std::move(*refreshToken), *expiresIn,
                        textMember(reply, "email")};
}

std::optional<RenewedTokens> renewedTokens(const HttpResponse& reply) {
    // Other success statuses are refused too, so 204 counts as a failed renewal.
    if (reply.status != 200) {
        return std::nullopt;
    }
    const auto object = jsonObject(reply.body);
    if (!object) {
        return std::nullopt;
    }
    auto idToken = textMember(*object, "id_token");
    auto refreshToken = textMember(*object, "refresh_token");
    const auto expiresIn = secondsMember(*object, "expires_in");
    if (!idToken || !refreshToken || !expiresIn) {
        return std::nullopt;
    }
    return RenewedTokens{std::move(*idToken), std::move(*refreshToken), *expiresIn};
}

AuthError renewalFailure(const HttpResponse& reply) {
    return failureWithBody("refresh failed: ", reply);
}

std::optional<GoogleTokens> googleTokens(const HttpResponse& reply) {
    if (reply.status != 200) {
        return std::nullopt;
    }
    const auto object = jsonObject(reply.body);
    if (!object) {
        return std::nullopt;
    }
    auto idToken = textMember(*object, "id_token");
    auto accessToken = textMember(*object, "access_token");
    // Both tokens are required, although signInWithGoogle passes on only the identity token; a
    // reply without an access token is a failed exchange.
    if (!idToken || !accessToken) {
        return std::nullopt;
    }
    return GoogleTokens{std::move(*idToken), std::move(*accessToken)};
}

AuthError googleExchangeFailure(const HttpResponse& reply) {
    return failureWithBody("google /token failed: ", reply);
}

}  // namespace pelm
