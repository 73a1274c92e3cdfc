#pragma once
// One HTTP exchange with a provider, carrying the user's key in a header, over the shared HttpExchange: no
// redirects followed (the key would follow them), a time limit on the injected clock, and nothing sent to
// an address that is neither encrypted nor on this computer. Main thread; the object must outlive its
// requests.

#include <chrono>

#include <QCoroTask>

#include "core/Clock.h"
#include "net/HttpExchange.h"

namespace pelm {

using ProviderRequest = HttpRequest;
using ProviderReply = HttpResponse;

class ProviderHttp {
public:
    explicit ProviderHttp(Clock& clock, Clock::Duration timeLimit = std::chrono::seconds(60));

    Clock& clock() const noexcept { return exchange_.clock(); }
    // The longest one request may take.
    Clock::Duration timeLimit() const noexcept { return exchange_.timeLimit(); }

    // Any HTTP answer, whatever its status, is returned. No answer, a body cut off by the connection, the
    // time limit or an address that may not carry a key throw BYOKLLMError::transport.
    [[nodiscard]] QCoro::Task<ProviderReply> send(ProviderRequest request);

private:
    HttpExchange exchange_;
};

}  // namespace pelm
