// The OAuth pieces of the Google sign-in: PKCE, the consent page's address and the redirect parser.
#include <set>

#include <QUrlQuery>
#include <gmock/gmock.h>

#include "auth/GoogleOAuth.h"

namespace pelm {
namespace {

// Checks the sign-in's building blocks one at a time, with exact expected values where the input
// is fixed and by sampling where it is random. In a sign-in they depend on each other: the
// challenge is derived from the random verifier, goes into the consent address together with the
// random state, and the redirect yields its code only when it brings that same state back.
TEST(Pkce, ChallengeMatchesTheTestVectorOfRfc7636) {
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceS256Challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Pkce, VerifiersStatesAndChallengesHaveTheirLengthsAndAlphabets) {
    const QString alphabet = QString::fromLatin1(kUrlSafeAlphabet.data(), kUrlSafeAlphabet.size());
    std::set<QChar> seen;
    // Each round draws 43 + 32 = 75 characters, so each of the 66 is expected about 340 times. A
    // generator that never reached the last one would leave 65 in the set.
    for (int draw = 0; draw < 300; ++draw) {
        const QString verifier = randomURLSafeString(kPkceVerifierLength);
        const QString state = randomURLSafeString(kOAuthStateLength);
        ASSERT_EQ(verifier.size(), 43);
        ASSERT_EQ(state.size(), 32);
        for (const QChar c : verifier + state) {
            ASSERT_TRUE(alphabet.contains(c)) << "drawn outside the alphabet: " << int(c.unicode());
            seen.insert(c);
        }
        const QString challenge = pkceS256Challenge(verifier);
        // SHA-256 gives 32 bytes, or 256 bits; at 6 bits per Base64 character that takes 43
        // characters, and the "=" that would pad them to 44 is dropped.
        ASSERT_EQ(challenge.size(), 43);
        ASSERT_FALSE(challenge.contains(u'+') || challenge.contains(u'/') || challenge.contains(u'='));
    }
    // 22,500 draws: every one of the 66 characters turns up, the last ones included.
    EXPECT_EQ(seen.size(), kUrlSafeAlphabet.size());
    EXPECT_TRUE(randomURLSafeString(0).isEmpty());
    // Two equal draws of this length are practically impossible, so this fails only for a
    // generator that repeats itself.
    EXPECT_NE(randomURLSafeString(43), randomURLSafeString(43));
}

TEST(GoogleAuthorizationUrl, CarriesTheSevenQueryItemsInOrder) {
    const QUrl url =
        googleAuthorizationUrl(QUrl(QStringLiteral("https://accounts.google.com")),
                               QStringLiteral("1234-abc.apps.googleusercontent.com"),
                               oauthRedirectURI(QStringLiteral("com.googleusercontent.apps.1234-abc")),
                               QStringLiteral("state-value"), QStringLiteral("challenge-value"));
    EXPECT_EQ(url.toString(QUrl::RemoveQuery),
              QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    // Decoded values make the comparison independent of escaping, while comparing whole lists also
    // catches a wrong order, a duplicate or an extra item.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const QList<std::pair<QString, QString>> expected = {
        {QStringLiteral("client_id"), QStringLiteral("1234-abc.apps.googleusercontent.com")},
        {QStringLiteral("redirect_uri"),
         QStringLiteral("com.googleusercontent.apps.1234-abc:/oauthredirect")},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QStringLiteral("openid email profile")},
        {QStringLiteral("state"), QStringLiteral("state-value")},
        {QStringLiteral("code_challenge"), QStringLiteral("challenge-value")},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    EXPECT_EQ(items, expected);
    // The decoded list does not show how the spaces travel. They must go out as %20, since
    // QUrlQuery does not read "+" as a space.
    EXPECT_TRUE(url.query(QUrl::FullyEncoded).contains(QStringLiteral("scope=openid%20email%20profile")));
}

TEST(OAuthCallback, GivesTheCodeOnlyWithTheStateThatWasSent) {
    const QString redirect = QStringLiteral("com.googleusercontent.apps.1234-abc:/oauthredirect");
    struct Case {
        const char* name;
        QString query;
        std::optional<QString> code;
    } const cases[] = {
        {"state and code", QStringLiteral("?state=S1&code=4/0Ab"), QStringLiteral("4/0Ab")},
        {"code before state", QStringLiteral("?code=C&state=S1"), QStringLiteral("C")},
        {"percent-encoded values", QStringLiteral("?state=S1&code=4%2F0A%2Bb"), QStringLiteral("4/0A+b")},
        {"wrong state", QStringLiteral("?state=S2&code=C"), std::nullopt},
        {"missing state", QStringLiteral("?code=C"), std::nullopt},
        {"state without a value", QStringLiteral("?state&code=C"), std::nullopt},
        {"missing code", QStringLiteral("?state=S1"), std::nullopt},
        {"code without a value", QStringLiteral("?state=S1&code"), std::nullopt},
        {"consent refused", QStringLiteral("?error=access_denied&state=S1"), std::nullopt},
        {"first state decides (good first)", QStringLiteral("?state=S1&state=S2&code=C"),
         QStringLiteral("C")},
        {"first state decides (bad first)", QStringLiteral("?state=S2&state=S1&code=C"), std::nullopt},
        {"first code wins", QStringLiteral("?state=S1&code=A&code=B"), QStringLiteral("A")},
        {"no query", QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        // The state that was sent is S1 in every case. "?state=S1&code=4%2F0A%2Bb" passes and its
        // code comes back decoded as "4/0A+b"; "?state=S2&state=S1&code=C" gives nullopt, because
        // only the first state is compared and the matching one after it does not count.
        EXPECT_EQ(oauthCallbackCode(QUrl(redirect + c.query), QStringLiteral("S1")), c.code) << c.name;
    }
}

}  // namespace
}  // namespace pelm
