#pragma once
// The application's engine factory over real clients, for dictations against local peers.

#include <cstdint>

#include "app/controller/ModeEngines.h"
#include "byok/ProviderHttp.h"
#include "core/Clock.h"
#include "core/WorkerThread.h"
#include "network/GatewayClient.h"
#include "support/EventLoop.h"

namespace pelm::testing {

// The engine factory the application builds: a gateway client for a plaintext gateway on loopback at
// `gatewayPort` (started when there is one), provider HTTP and the whisper worker, all on real time.
struct RealEngines {
    explicit RealEngines(std::uint16_t gatewayPort, BYOKEndpoints endpoints = {})
        : gateway(GatewayClient::Config(QStringLiteral("127.0.0.1"), gatewayPort, false,
                                        QStringLiteral("test-token")))
        , factory(ModeEngineFactory::Services{.gateway = gateway,
                                              .http = http,
                                              .endpoints = std::move(endpoints),
                                              .whisperWorker = whisper,
                                              .clock = SteadyClock::instance()}) {
        if (gatewayPort != 0) {
            runTask(gateway.start());
        }
    }

    GatewayClient gateway;
    ProviderHttp http{SteadyClock::instance()};
    WorkerThread whisper{"whisper-test"};
    ModeEngineFactory factory;
};

}  // namespace pelm::testing
