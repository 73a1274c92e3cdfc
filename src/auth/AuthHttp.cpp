/*
 * Sends the sign-in's requests and makes addresses and replies fit for a log. Both kinds of post
 * turn their body into bytes first and then share one coroutine, which waits for the exchange and
 * either hands back the reply or turns the failure into a TransportError. The text helpers keep no
 * state between calls: they build form bodies, strip addresses and black out secrets in reply
 * bodies.
 */
#include "auth/AuthHttp.h"

#include <variant>

#include <QRegularExpression>
#include <QStringDecoder>

#include "auth/AuthError.h"

namespace pelm {
namespace {

constexpr qsizetype kReplyStartLength = 500;

}  // namespace

QByteArray encodeForm(const FormFields& fields) {
    QByteArray form;
    for (const auto& [name, value] : fields) {
        // Even an empty name and value add "=", so the form is empty only before the first field:
        // a=1 and b="x y" give "a=1&b=x%20y".
        if (!form.isEmpty()) {
            form += '&';
        }
        form += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return form;
}

QString withoutQuery(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString redactSecrets(QString text) {
    // The value part takes a backslash together with the character after it, so an escaped quote
    // does not end the match early. A value cut off before its closing quote matches up to the end
    // of the text.
    static const QRegularExpression secretMember(
        QStringLiteral(
            R"re(("[A-Za-z0-9_]*(?:token|secret|password|assertion)"\s*:\s*")(?:[^"\\]|\\.)*("|\\?$))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression webToken(QStringLiteral(R"(eyJ[A-Za-z0-9_-]{4,}(?:\.[A-Za-z0-9_-]*)*)"));
    text.replace(secretMember, QStringLiteral("\\1[redacted]\\2"));
    text.replace(webToken, QStringLiteral("[redacted]"));
    return text;
}

QString replyStart(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    // The decoding happens in the conversion to QString above, so the error state is known only
    // from here on.
    if (decoder.hasError()) {
        return {};
    }
    // Redacted before it is cut: the other way round, the cut could leave the start of a token too
    // short for the patterns to find.
    return redactSecrets(text).left(kReplyStartLength);
}

AuthHttp::AuthHttp(Clock& clock, Clock::Duration timeLimit) : exchange_(clock, timeLimit) {}

QCoro::Task<HttpResponse> AuthHttp::postForm(QUrl url, FormFields fields) {
    return post(std::move(url), QByteArrayLiteral("application/x-www-form-urlencoded"), encodeForm(fields));
}

QCoro::Task<HttpResponse> AuthHttp::postJson(QUrl url, nlohmann::json body) {
    // Serialised before the coroutine starts, so that a failure reaches the caller unchanged.
    QByteArray bytes = QByteArray::fromStdString(body.dump());
    return post(std::move(url), QByteArrayLiteral("application/json"), std::move(bytes));
}

QCoro::Task<HttpResponse> AuthHttp::post(QUrl url, QByteArray contentType, QByteArray body) {
    HttpRequest request{std::move(url),
                        QByteArrayLiteral("POST"),
                        {{"Content-Type", std::move(contentType)}},
                        std::move(body)};
    HttpResult result = co_await exchange_.send(std::move(request));
    if (auto* response = std::get_if<HttpResponse>(&result)) {
        co_return std::move(*response);
    }
    const auto& failure = std::get<HttpFailure>(result);
    switch (failure.reason) {
        case HttpFailure::Reason::insecureAddress:
            throw TransportError(QStringLiteral("refused to send a secret to an address without TLS"));
        case HttpFailure::Reason::timedOut:
            throw TransportError(QStringLiteral("timed out"));
        case HttpFailure::Reason::cancelled:
        case HttpFailure::Reason::network:
            break;
    }
    throw TransportError(describeNetworkError(failure.error));
}

}  // namespace pelm
