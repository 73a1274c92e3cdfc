#include "auth/AuthHttp.h"

#include <memory>

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include "auth/AuthError.h"
#include "auth/SignInEndpoints.h"

namespace pelm {
namespace {

constexpr qsizetype kReplyStartLength = 500;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What went wrong, in words that carry no address (Qt's own texts quote the URL, and with it the key).
QString transportReason(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("connection refused");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("the server closed the connection");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("server not found");
        case QNetworkReply::TimeoutError:
            return QStringLiteral("timed out");
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("cancelled");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("the secure connection failed");
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return QStringLiteral("no network");
        default:
            break;
    }
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::ProxyTimeoutError) {
        return QStringLiteral("the proxy failed");
    }
    return QStringLiteral("network error %1").arg(static_cast<int>(error));
}

}  // namespace

QByteArray encodeForm(const FormFields& fields) {
    QByteArray form;
    for (const auto& [name, value] : fields) {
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
    if (decoder.hasError()) {
        return {};
    }
    return redactSecrets(text).left(kReplyStartLength);
}

AuthHttp::AuthHttp(Clock& clock, Clock::Duration timeLimit) : clock_(clock), timeLimit_(timeLimit) {}

QCoro::Task<HttpReply> AuthHttp::postForm(QUrl url, FormFields fields) {
    return post(std::move(url), QByteArrayLiteral("application/x-www-form-urlencoded"), encodeForm(fields));
}

QCoro::Task<HttpReply> AuthHttp::postJson(QUrl url, nlohmann::json body) {
    // Serialised before the coroutine starts, so that a failure reaches the caller unchanged.
    QByteArray bytes = QByteArray::fromStdString(body.dump());
    return post(std::move(url), QByteArrayLiteral("application/json"), std::move(bytes));
}

QCoro::Task<HttpReply> AuthHttp::post(QUrl url, QByteArray contentType, QByteArray body) {
    if (!isSecureEndpoint(url)) {
        throw TransportError(QStringLiteral("refused to send a secret to an address without TLS"));
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network_.post(request, body));

    bool timedOut = false;
    const QPointer<QNetworkReply> pending = reply.get();
    auto deadline = clock_.setAlarm(clock_.now() + timeLimit_, [pending, &timedOut] {
        timedOut = true;
        if (pending) {
            pending->abort();
        }
    });
    co_await reply.get();
    deadline.reset();

    if (timedOut) {
        throw TransportError(QStringLiteral("timed out"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        throw TransportError(transportReason(reply->error()));
    }
    co_return HttpReply{status.isValid() ? status.toInt() : -1, reply->readAll()};
}

}  // namespace pelm
