#include "net/HttpExchange.h"

#include <memory>

#include <QCoroNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include "net/EndpointPolicy.h"

namespace pelm {
namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Errors below the content errors are failures of the connection (refused, closed, timed out, TLS,
// proxy); the others come from an HTTP status, which the caller reads itself.
bool isConnectionFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

QString describeNetworkError(QNetworkReply::NetworkError error) {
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

HttpExchange::HttpExchange(Clock& clock, Clock::Duration timeLimit) : clock_(clock), timeLimit_(timeLimit) {}

QCoro::Task<HttpResult> HttpExchange::send(HttpRequest request, std::stop_token stop) {
    if (!isSecureEndpoint(request.url)) {
        co_return HttpFailure{HttpFailure::Reason::insecureAddress, QNetworkReply::NoError, {}};
    }
    if (stop.stop_requested()) {
        co_return HttpFailure{HttpFailure::Reason::cancelled, QNetworkReply::NoError, {}};
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        network_.sendCustomRequest(networkRequest, request.method, request.body));

    bool timedOut = false;
    const QPointer<QNetworkReply> pending = reply.get();
    auto deadline = clock_.setAlarm(clock_.now() + timeLimit_, [pending, &timedOut] {
        timedOut = true;
        if (pending) {
            pending->abort();
        }
    });
    // Stop may be requested on any thread: elsewhere the abort is handed to the reply's own. On this one it
    // happens at once, so that an owner that stops its tasks while going away sees this one end.
    QNetworkReply* const target = reply.get();
    const std::stop_callback abortOnStop(stop, [target] {
        if (target->thread() == QThread::currentThread()) {
            target->abort();
        } else {
            QMetaObject::invokeMethod(
                target, [target] { target->abort(); }, Qt::QueuedConnection);
        }
    });
    co_await reply.get();
    deadline.reset();

    if (timedOut) {
        co_return HttpFailure{HttpFailure::Reason::timedOut, reply->error(), reply->errorString()};
    }
    if (stop.stop_requested()) {
        co_return HttpFailure{HttpFailure::Reason::cancelled, reply->error(), reply->errorString()};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply whose connection failed is not used even when its status line arrived: the body may be cut.
    if (isConnectionFailure(reply->error()) ||
        (reply->error() != QNetworkReply::NoError && !status.isValid())) {
        co_return HttpFailure{HttpFailure::Reason::network, reply->error(), reply->errorString()};
    }
    co_return HttpResponse{status.isValid() ? status.toInt() : -1, reply->readAll()};
}

}  // namespace pelm
