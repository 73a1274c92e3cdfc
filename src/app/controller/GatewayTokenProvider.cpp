#include "app/controller/GatewayTokenProvider.h"

#include <exception>

namespace pelm {

QCoro::Task<std::optional<QString>> gatewayIdToken(AuthProvider& auth) {
    const std::optional<AuthToken> cached = co_await auth.cachedToken();
    if (!cached) {
        co_return std::nullopt;
    }
    if (!cached->isExpiringSoon()) {
        co_return cached->idToken;
    }
    std::optional<QString> refreshed;
    try {
        const AuthToken fresh = co_await auth.refresh();
        refreshed = fresh.idToken;
    } catch (const std::exception&) {
        // The gateway judges the old token; a refresh failure is the provider's to report.
    }
    if (refreshed) {
        co_return refreshed;
    }
    co_return cached->idToken;
}

GatewayTokenProvider makeGatewayTokenProvider(AuthProvider& auth) {
    return [&auth] {
        return gatewayIdToken(auth);
    };
}

}  // namespace pelm
