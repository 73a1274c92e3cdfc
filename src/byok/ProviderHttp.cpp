#include "byok/ProviderHttp.h"

#include <memory>

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

#include "byok/BYOKEndpoints.h"
#include "byok/BYOKLLMError.h"

namespace pelm {
namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Errors below 100 are Qt's network-layer failures (refused, closed, timed out, TLS, cancelled); the
// others come from an HTTP status, which the caller reads itself.
bool isNetworkFailure(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

ProviderHttp::ProviderHttp(Clock& clock, Clock::Duration timeLimit) : clock_(clock), timeLimit_(timeLimit) {}

QCoro::Task<ProviderReply> ProviderHttp::send(ProviderRequest request) {
    if (!mayCarryKey(request.url)) {
        throw BYOKLLMError::transport(QStringLiteral("refused to send a key to an address without TLS"));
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
    co_await reply.get();
    deadline.reset();

    if (timedOut) {
        throw BYOKLLMError::transport(QStringLiteral("The request timed out."));
    }
    // A reply whose connection failed is not used even when its status line arrived: the body may be cut.
    if (isNetworkFailure(reply->error())) {
        throw BYOKLLMError::transport(reply->errorString());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return ProviderReply{status.isValid() ? status.toInt() : -1, reply->readAll()};
}

}  // namespace pelm
