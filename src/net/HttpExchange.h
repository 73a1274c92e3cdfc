#pragma once
// One HTTP exchange with an outside service that may carry a secret (in a header, the query or the body):
// nothing is sent to an address that fails the endpoint policy, a redirect is answered as it is and never
// followed (the secret would follow it), and the exchange ends at a time limit on the injected clock or
// when its stop token is requested. Failures are values, for each client to put in its own words.
// Main thread; the object must outlive its exchanges.

#include <chrono>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include "core/Clock.h"

namespace pelm {

struct HttpRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Any HTTP answer, whatever its status (a redirect's 3xx included).
struct HttpResponse {
    int status = -1;  // -1: the answer was not an HTTP response
    QByteArray body;
};

struct HttpFailure {
    enum class Reason {
        insecureAddress,  // refused before sending: see isSecureEndpoint()
        timedOut,         // the time limit passed first
        cancelled,        // the stop token was requested
        network,          // no answer, or one the connection cut short
    };
    Reason reason = Reason::network;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;  // with Reason::network
    QString qtText;                                              // Qt's description; it may quote the URL
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

// What went wrong on the network, in words that carry no address (Qt's own texts quote the URL, and with
// it any key in the query): "connection refused", "server not found", ...
QString describeNetworkError(QNetworkReply::NetworkError error);

class HttpExchange {
public:
    explicit HttpExchange(Clock& clock, Clock::Duration timeLimit = std::chrono::seconds(60));

    Clock& clock() const noexcept { return clock_; }
    Clock::Duration timeLimit() const noexcept { return timeLimit_; }

    [[nodiscard]] QCoro::Task<HttpResult> send(HttpRequest request, std::stop_token stop = {});

private:
    Clock& clock_;
    Clock::Duration timeLimit_;
    QNetworkAccessManager network_;
};

}  // namespace pelm
