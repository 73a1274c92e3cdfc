// How the services' replies become tokens or errors, and the encodings the requests use.
#include <gmock/gmock.h>

#include "AuthTestSupport.h"
#include "auth/AuthHttp.h"
#include "auth/EpochSeconds.h"
#include "auth/SignInEndpoints.h"
#include "auth/SignInReplies.h"

namespace pelm {
namespace {

using nlohmann::json;

// Checks how HTTP replies turn into tokens or errors, and the text encodings around them. Replies
// are built by hand from a status and a body, so no network is involved. The parsing functions
// return nullopt for input they cannot use, and separate failure functions turn a reply into an
// AuthError. Some of those errors quote the body, so the tests also pin that tokens are blanked
// out of the quote. The rest covers form bodies, epoch-second texts and endpoint addresses.
HttpResponse reply(int status, const char* body) {
    return HttpResponse{status, QByteArray(body)};
}

// A string at error.message becomes a provider error word for word. The other bodies fall back to
// a network error naming the status, even JSON that breaks off in the middle of the message.
TEST(SignInFailure, IsTheServicesMessageOrTheHttpStatus) {
    struct Case {
        const char* name;
        HttpResponse reply;
        AuthError error;
    } const cases[] = {
        {"service message", reply(400, R"({"error":{"code":400,"message":"INVALID_PASSWORD"}})"),
         AuthError::providerError(QStringLiteral("INVALID_PASSWORD"))},
        {"message kept exactly",
         reply(400, R"({"error":{"message":"WEAK_PASSWORD : Password should be at least 6"}})"),
         AuthError::providerError(QStringLiteral("WEAK_PASSWORD : Password should be at least 6"))},
        {"account exists", reply(400, R"({"error":{"message":"EMAIL_EXISTS"}})"),
         AuthError::providerError(QStringLiteral("EMAIL_EXISTS"))},
        {"html page", reply(400, "<html><body>Bad Request</body></html>"),
         AuthError::network(QStringLiteral("HTTP 400"))},
        {"message not a text", reply(500, R"({"error":{"message":17}})"),
         AuthError::network(QStringLiteral("HTTP 500"))},
        {"error not an object", reply(503, R"({"error":"unavailable"})"),
         AuthError::network(QStringLiteral("HTTP 503"))},
        {"malformed json", reply(400, R"({"error":{"message":"EMAIL)"),
         AuthError::network(QStringLiteral("HTTP 400"))},
        {"not http", reply(-1, ""), AuthError::network(QStringLiteral("HTTP -1"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signInFailure(c.reply), c.error) << c.name;
    }
}

TEST(SignInTokens, NeedTextTokensAndANumericExpiryText) {
    const auto tokens = signInTokens(json::parse(
        R"({"idToken":"i","refreshToken":"r","expiresIn":"3600","email":"ada@example.com","x":1})"));
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->idToken, "i");
    EXPECT_EQ(tokens->refreshToken, "r");
    EXPECT_EQ(tokens->expiresIn, 3600.0);
    EXPECT_EQ(tokens->email, QStringLiteral("ada@example.com"));

    // The email is optional: without it the tokens are still returned.
    EXPECT_EQ(signInTokens(json::parse(R"({"idToken":"i","refreshToken":"r","expiresIn":"3600"})"))->email,
              std::nullopt);
    // The unquoted 3600 is refused although its value is fine, because the expiry has to be a JSON
    // string. "soon" is a string but no number, and the idToken 5 is a number but no string.
    for (const char* malformed :
         {R"({"refreshToken":"r","expiresIn":"3600"})", R"({"idToken":"i","expiresIn":"3600"})",
          R"({"idToken":"i","refreshToken":"r"})", R"({"idToken":"i","refreshToken":"r","expiresIn":3600})",
          R"({"idToken":"i","refreshToken":"r","expiresIn":"soon"})",
          R"({"idToken":5,"refreshToken":"r","expiresIn":"3600"})"}) {
        EXPECT_EQ(signInTokens(json::parse(malformed)), std::nullopt) << malformed;
    }
}

TEST(RenewedTokens, NeedStatus200AndTextMembers) {
    const char* good = R"({"id_token":"i2","refresh_token":"r2","expires_in":"3600","user_id":"u"})";
    const auto renewed = renewedTokens(reply(200, good));
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->idToken, "i2");
    EXPECT_EQ(renewed->refreshToken, "r2");
    EXPECT_EQ(renewed->expiresIn, 3600.0);

    // A good body under 201 is refused: the status has to be exactly 200, not merely a success.
    EXPECT_EQ(renewedTokens(reply(201, good)), std::nullopt);
    EXPECT_EQ(renewedTokens(reply(200, R"({"id_token":"i2","refresh_token":"r2","expires_in":3600})")),
              std::nullopt);
    // Valid JSON that is not an object, and then a text that ends before its closing brace, must
    // both give nullopt and not throw.
    EXPECT_EQ(renewedTokens(reply(200, R"([1,2])")), std::nullopt);
    EXPECT_EQ(renewedTokens(reply(200, R"({"id_token":"i2","expires_in":"3600")")), std::nullopt);
}

TEST(RenewalFailure, QuotesStatusAndBodyStartWithoutTheTokens) {
    EXPECT_EQ(
        renewalFailure(reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})")),
        AuthError::network(QStringLiteral(R"(refresh failed: 400 {"error":{"message":"TOKEN_EXPIRED"}})")));
    // A usable-looking reply that fails only on its expiry still carries live tokens: they are not quoted.
    const AuthError numericExpiry = renewalFailure(reply(
        200,
        R"({"id_token":"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln","refresh_token":"AMf-vBx","expires_in":3600})"));
    EXPECT_EQ(
        numericExpiry.text(),
        QStringLiteral(
            R"(refresh failed: 200 {"id_token":"[redacted]","refresh_token":"[redacted]","expires_in":3600})"));
    EXPECT_EQ(renewalFailure(reply(201, "")).text(), QStringLiteral("refresh failed: 201 "));
    // A body that is not valid UTF-8 is left out whole, including its readable part, while the
    // status is still reported.
    EXPECT_EQ(renewalFailure(HttpResponse{502, QByteArray("\xff\xfe bad", 6)}).text(),
              QStringLiteral("refresh failed: 502 "));
    // The prefix "refresh failed: 500 " is 20 characters long, so 500 of the 2000 body characters
    // are quoted.
    EXPECT_EQ(renewalFailure(HttpResponse{500, QByteArray(2000, 'x')}).text().size(), 20 + 500);
}

TEST(GoogleTokens, NeedStatus200AndBothTokens) {
    const auto tokens =
        googleTokens(reply(200, R"({"id_token":"g-id","access_token":"g-access","expires_in":3599})"));
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->idToken, "g-id");
    EXPECT_EQ(tokens->accessToken, "g-access");

    // Status 200 with one token missing is still a failure, and its error quotes a body that holds
    // a real-looking token.
    const HttpResponse withoutAccessToken =
        reply(200, R"({"id_token":"eyJhbGciOiJSUzI1NiJ9.eyJ4IjoxfQ.c2ln"})");
    EXPECT_EQ(googleTokens(withoutAccessToken), std::nullopt);
    EXPECT_EQ(googleExchangeFailure(withoutAccessToken).text(),
              QStringLiteral(R"(google /token failed: 200 {"id_token":"[redacted]"})"));
    EXPECT_EQ(googleExchangeFailure(reply(400, R"({"error":"invalid_grant"})")),
              AuthError::network(QStringLiteral(R"(google /token failed: 400 {"error":"invalid_grant"})")));
}

TEST(RedactSecrets, BlanksTokenMembersAndWebTokensEvenInCutOffText) {
    // The escaped quote in the refresh token must not end the match early, or "ef" would remain in
    // the text.
    EXPECT_EQ(redactSecrets(QStringLiteral(R"({"idToken":"abc","refreshToken":"d\"ef","email":"a@b.c"})")),
              QStringLiteral(R"({"idToken":"[redacted]","refreshToken":"[redacted]","email":"a@b.c"})"));
    // A token cut off before its closing quote is blanked up to the end of the text. No quote is
    // added, and the spaces around the colon stay.
    EXPECT_EQ(redactSecrets(QStringLiteral(R"({"access_token" : "ya29.a0Af)")),
              QStringLiteral(R"({"access_token" : "[redacted])"));
    // Outside JSON there is no member name to go by, so the web token is recognised by its shape.
    // The words on both sides stay.
    EXPECT_EQ(redactSecrets(QStringLiteral("Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.sig_n-x rest")),
              QStringLiteral("Bearer [redacted] rest"));
    EXPECT_EQ(redactSecrets(QStringLiteral(R"({"error":{"message":"TOKEN_EXPIRED"}})")),
              QStringLiteral(R"({"error":{"message":"TOKEN_EXPIRED"}})"));
}

TEST(FormEncoding, EncodesEveryReservedCharacter) {
    // A space becomes %20 and a literal plus becomes %2B, so a server that reads a plus as a space
    // still gets the value back unchanged. The percent sign is encoded too, while ~ . - _ stay as
    // they are.
    EXPECT_EQ(encodeForm({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                          {QStringLiteral("refresh_token"), QStringLiteral("a+b/c=d&e f~g.h-i_j%")}}),
              QByteArrayLiteral("grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e%20f~g.h-i_j%25"));
    // The letter is two bytes in UTF-8, C3 and A9, and each is encoded on its own.
    EXPECT_EQ(encodeForm({{QStringLiteral("e"), QStringLiteral("é")}}), QByteArrayLiteral("e=%C3%A9"));
}

TEST(EpochSeconds, ParsesOnlyWholeFiniteNumbers) {
    // An empty optional marks a text that must be refused as a whole: a valid start as in "123x"
    // is not enough, and surrounding spaces are not trimmed. "1e999" is well formed but too large
    // for a double, so it is refused like "inf".
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } const cases[] = {
        {"1700000000.0", 1700000000.0},
        {"3600", 3600.0},
        {"1.5e3", 1500.0},
        {"+12", 12.0},
        {"-1", -1.0},
        {".5", 0.5},
        {" 123", {}},
        {"123 ", {}},
        {"123x", {}},
        {"", {}},
        {"nan", {}},
        {"inf", {}},
        {"+-1", {}},
        {"1e999", {}},
        {"0x10", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSeconds(QString::fromLatin1(c.text)), c.seconds) << '"' << c.text << '"';
    }
}

TEST(EpochSeconds, WritesTheShortestTextThatReadsBack) {
    EXPECT_EQ(formatSeconds(1700000000.0), QStringLiteral("1700000000.0"));
    EXPECT_EQ(formatSeconds(1700000000.25), QStringLiteral("1700000000.25"));
    EXPECT_EQ(formatSeconds(0.1), QStringLiteral("0.1"));
    // The comparison is exact on purpose. One third has no finite decimal form, so enough digits
    // must be written to give back the very same double.
    for (const double value : {1768471200.123456, 1.0 / 3.0, 1768474800.5}) {
        EXPECT_EQ(parseSeconds(formatSeconds(value)), value);
    }
    // Results too far out give nullopt and not an overflowed time; 1e12 seconds is more than
    // 31,000 years.
    EXPECT_EQ(wallTimeFromEpochSeconds(1e300), std::nullopt);
    EXPECT_EQ(addSeconds(pelm::testing::testNow(), 1e12), std::nullopt);
}

TEST(SignInEndpoints, AppendThePathAndAnEncodedKey) {
    // Left unencoded, the & would start another query parameter and the # would start the
    // fragment, cutting the key short.
    const QString key = QStringLiteral("AIza+/=&#x");
    EXPECT_EQ(endpointUrl(QUrl(QStringLiteral("https://securetoken.googleapis.com")),
                          QStringLiteral("/v1/token"), key)
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("https://securetoken.googleapis.com/v1/token?key=AIza%2B%2F%3D%26%23x"));
    // The base's trailing slash and the path's leading one must merge into one. An empty key still
    // gives "?key=", whereas the call without a key argument below gives no query at all.
    EXPECT_EQ(endpointUrl(QUrl(QStringLiteral("http://127.0.0.1:9/prefix/")),
                          QStringLiteral("/v1/accounts:signUp"), QString())
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:9/prefix/v1/accounts:signUp?key="));
    EXPECT_EQ(endpointUrl(QUrl(QStringLiteral("https://oauth2.googleapis.com")), QStringLiteral("/token"))
                  .toString(),
              QStringLiteral("https://oauth2.googleapis.com/token"));
}

}  // namespace
}  // namespace pelm
