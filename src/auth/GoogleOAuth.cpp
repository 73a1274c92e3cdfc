/*
 * Builds the outgoing half of the authorization-code flow and reads the incoming half. The random
 * strings become the state and the verifier, the verifier is hashed into the challenge, and
 * googleAuthorizationUrl puts them into the consent page's query. When the redirect returns,
 * oauthCallbackCode compares its state with the one sent and then takes out the code. The
 * functions keep no state, so the caller must hold on to the state, verifier and redirect URI
 * between the steps.
 */
#include "auth/GoogleOAuth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "auth/AuthHttp.h"
#include "auth/SignInEndpoints.h"

namespace pelm {
namespace {

// A query item as the redirect spells it: a name and, when an "=" follows, a value.
struct QueryItem {
    QString name;
    std::optional<QString> value;
};

std::optional<QueryItem> firstItemNamed(const QUrl& url, const QString& name) {
    // The query is split while still encoded, so an escaped separator stays inside its value:
    // "code=a%26b" is one item whose value decodes to "a&b".
    const QString query = url.query(QUrl::FullyEncoded);
    if (!url.hasQuery()) {
        return std::nullopt;
    }
    for (const QString& item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        // Without an "=", equals is -1 and left(-1) returns the whole item, so a bare name still
        // compares correctly.
        const QString itemName = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
        if (itemName != name) {
            continue;
        }
        if (equals < 0) {
            return QueryItem{itemName, std::nullopt};
        }
        // Splitting at the first "=" keeps later ones in the value: "code=a=b" gives "a=b". An
        // item such as "code=" has an empty value, which differs from having none.
        return QueryItem{itemName, QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8())};
    }
    return std::nullopt;
}

}  // namespace

QString randomURLSafeString(int length) {
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that every
    // character is equally likely.
    constexpr unsigned alphabetSize = kUrlSafeAlphabet.size();
    // With 66 characters this is 256 / 66 * 66 = 3 * 66 = 198. Bytes 198 to 255 are redrawn;
    // taking them modulo 66 would give the first 58 characters four chances in 256 instead of
    // three.
    constexpr unsigned acceptBelow = 256 / alphabetSize * alphabetSize;
    QString text;
    text.reserve(length);
    auto& random = *QRandomGenerator::system();
    while (text.size() < length) {
        const unsigned byte = random.generate() & 0xFFu;
        if (byte < acceptBelow) {
            text += QLatin1Char(kUrlSafeAlphabet[byte % alphabetSize]);
        }
    }
    return text;
}

QString pkceS256Challenge(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    // The 32-byte digest takes 44 base64 characters, the last one padding, so the challenge has
    // 43.
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString oauthRedirectURI(const QString& reversedClientID) {
    return reversedClientID + QStringLiteral(":/oauthredirect");
}

QUrl googleAuthorizationUrl(const QUrl& base, const QString& clientID, const QString& redirectURI,
                            const QString& state, const QString& challenge) {
    QUrl url = endpointUrl(base, QStringLiteral("/o/oauth2/v2/auth"));
    const FormFields items = {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QStringLiteral("openid email profile")},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    // encodeForm has already escaped the values, so the text is set as an encoded query and not as
    // raw input to be corrected.
    url.setQuery(QString::fromLatin1(encodeForm(items)), QUrl::StrictMode);
    return url;
}

std::optional<QString> oauthCallbackCode(const QUrl& callback, const QString& expectedState) {
    const auto state = firstItemNamed(callback, QStringLiteral("state"));
    if (!state || !state->value || *state->value != expectedState) {
        return std::nullopt;
    }
    const auto code = firstItemNamed(callback, QStringLiteral("code"));
    if (!code || !code->value) {
        return std::nullopt;
    }
    return code->value;
}

}  // namespace pelm
