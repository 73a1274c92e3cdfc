#pragma once
// One HTTP exchange with a provider, carrying the user's key in a header: no redirects followed (the key
// would follow them), a time limit on the injected clock, and nothing sent to an address that is neither
// encrypted nor on this computer. Main thread; the object must outlive its requests.

#include <chrono>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include "core/Clock.h"

namespace pelm {

struct ProviderRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct ProviderReply {
    int status = -1;  // -1: the answer was not an HTTP response
    QByteArray body;
};

class ProviderHttp {
public:
    explicit ProviderHttp(Clock& clock, Clock::Duration timeLimit = std::chrono::seconds(60));

    Clock& clock() const noexcept { return clock_; }

    // Any HTTP answer, whatever its status, is returned. No answer, a body cut off by the connection, the
    // time limit or an address that may not carry a key throw BYOKLLMError::transport.
    [[nodiscard]] QCoro::Task<ProviderReply> send(ProviderRequest request);

private:
    Clock& clock_;
    Clock::Duration timeLimit_;
    QNetworkAccessManager network_;
};

}  // namespace pelm
