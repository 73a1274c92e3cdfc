/*
 * Sends a provider request through the shared exchange and turns a missing answer into a thrown
 * transport error, so callers handle HTTP statuses from the reply and everything else as an
 * exception.
 */
#include "byok/ProviderHttp.h"

#include <variant>

#include "byok/BYOKLLMError.h"

namespace pelm {

ProviderHttp::ProviderHttp(Clock& clock, Clock::Duration timeLimit) : exchange_(clock, timeLimit) {}

QCoro::Task<ProviderReply> ProviderHttp::send(ProviderRequest request) {
    HttpResult result = co_await exchange_.send(std::move(request));
    if (auto* reply = std::get_if<HttpResponse>(&result)) {
        co_return std::move(*reply);
    }
    const auto& failure = std::get<HttpFailure>(result);
    switch (failure.reason) {
        case HttpFailure::Reason::insecureAddress:
            throw BYOKLLMError::transport(QStringLiteral("refused to send a key to an address without TLS"));
        case HttpFailure::Reason::timedOut:
            throw BYOKLLMError::transport(QStringLiteral("The request timed out."));
        case HttpFailure::Reason::cancelled:
        case HttpFailure::Reason::network:
            // These two have no fixed wording and share the throw below, which passes on Qt's
            // text.
            break;
    }
    throw BYOKLLMError::transport(failure.qtText);
}

}  // namespace pelm
