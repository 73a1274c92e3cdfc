#pragma once
// The sign-in's HTTP requests: POST with a form or JSON body, over the shared HttpExchange (a deadline on
// the injected clock, secrets only to secure addresses, redirects not followed). A request that gets no
// HTTP reply throws TransportError; any HTTP reply, whatever its status, is answered. Main thread; the
// object must outlive its requests.

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include "core/Clock.h"
#include "net/HttpExchange.h"

namespace pelm {

using FormFields = std::vector<std::pair<QString, QString>>;

// "name=value&..." with every name and value percent-encoded (only RFC 3986's unreserved characters stay
// as they are), in the given order.
QByteArray encodeForm(const FormFields& fields);

// The address without its query, fragment and user information, for traces.
QString withoutQuery(const QUrl& url);

// The start of a reply body for error texts: the first 500 characters of the body decoded as UTF-8 (empty
// when it is not UTF-8), after every token or secret in it has been replaced by "[redacted]".
QString replyStart(const QByteArray& body);

// Replaces the values of JSON members whose names end in "token", "secret", "password" or "assertion"
// (any case), and anything that looks like a JSON Web Token, by "[redacted]".
QString redactSecrets(QString text);

class AuthHttp {
public:
    explicit AuthHttp(Clock& clock, Clock::Duration timeLimit = std::chrono::seconds(60));

    [[nodiscard]] QCoro::Task<HttpResponse> postForm(QUrl url, FormFields fields);
    // The body is serialised as compact JSON.
    [[nodiscard]] QCoro::Task<HttpResponse> postJson(QUrl url, nlohmann::json body);

private:
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray contentType, QByteArray body);

    HttpExchange exchange_;
};

}  // namespace pelm
