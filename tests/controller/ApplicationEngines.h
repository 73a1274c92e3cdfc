#pragma once
// The application's own engine factory, its services pointed at a closed loopback port, on the manual
// clock. The engines it makes reach no peer unless a test runs them.

#include <utility>

#include "app/controller/ModeEngines.h"

namespace pelm::testing {

struct ApplicationEngines {
    explicit ApplicationEngines(
        GatewayClient::Config gatewayConfig = GatewayClient::Config(QStringLiteral("127.0.0.1"), 9, false),
        Clock::Duration providerRequestLimit = std::chrono::seconds(60))
        : gateway(std::move(gatewayConfig)), http(clock, providerRequestLimit) {}

    ManualClock clock;
    GatewayClient gateway;
    ProviderHttp http;
    WorkerThread whisper{"whisper-test"};
    ModeEngineFactory factory{ModeEngineFactory::Services{
        .gateway = gateway, .http = http, .endpoints = {}, .whisperWorker = whisper, .clock = clock}};
};

}  // namespace pelm::testing
