#pragma once
// The ID token the gateway client sends with each call, taken from the sign-in provider: none without a
// signed-in user; the cached token while it is not expiring; otherwise a refreshed one, or the old one
// when the refresh fails (the gateway then decides). Refers only to the provider, never to the controller.

#include <functional>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "auth/AuthProvider.h"

namespace pelm {

// The shape GatewayClient takes as its token provider.
using GatewayTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

// One answer; `auth` must outlive the returned task.
QCoro::Task<std::optional<QString>> gatewayIdToken(AuthProvider& auth);

// A provider over `auth`, which must outlive every call of it.
GatewayTokenProvider makeGatewayTokenProvider(AuthProvider& auth);

}  // namespace pelm
