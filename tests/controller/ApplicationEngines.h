#pragma once
// The application's own engine factory, its services pointed at a closed loopback port (or own-key
// providers a test serves), on the manual clock. The engines it makes reach no peer unless a test runs
// them.

#include <utility>

#include "app/controller/ModeEngines.h"

namespace pelm::testing {

struct ApplicationEngines {
    explicit ApplicationEngines(
        GatewayClient::Config gatewayConfig = GatewayClient::Config(QStringLiteral("127.0.0.1"), 9, false),
        Clock::Duration providerRequestLimit = std::chrono::seconds(60), BYOKEndpoints providers = {})
        : gateway(std::move(gatewayConfig))
        , http(clock, providerRequestLimit)
        , endpoints(std::move(providers)) {}
    // The own-key providers at the addresses of a local server of the test's.
    explicit ApplicationEngines(BYOKEndpoints providers)
        : ApplicationEngines(GatewayClient::Config(QStringLiteral("127.0.0.1"), 9, false),
                             std::chrono::seconds(60), std::move(providers)) {}

    ManualClock clock;
    GatewayClient gateway;
    ProviderHttp http;
    WorkerThread whisper{"whisper-test"};
    BYOKEndpoints endpoints;
    ModeEngineFactory factory{ModeEngineFactory::Services{
        .gateway = gateway, .http = http, .endpoints = endpoints, .whisperWorker = whisper, .clock = clock}};
};

}  // namespace pelm::testing
