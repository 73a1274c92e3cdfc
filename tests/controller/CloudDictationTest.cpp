// One dictation through the real cloud engine against the in-process gateway: from the microphone's
// frames to the injected text, the history entry and its recording.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "network/FakeGateway.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::runUntil;

TEST(CloudDictation, FromTheMicrophoneToTheInjectedTextAndTheHistory) {
    testing::FakeGateway gateway;
    testing::CallScript script;
    script.onStop({testing::transcriptReply("hello from the gateway ", true)});
    gateway.setDefaultScript(script);

    GatewayClient client(GatewayClient::Config(QStringLiteral("127.0.0.1"), gateway.port(), false,
                                               QStringLiteral("test-token")));
    testing::runTask(client.start());
    ProviderHttp http(SteadyClock::instance());
    WorkerThread whisper("whisper-test");
    ModeEngineFactory factory(ModeEngineFactory::Services{.gateway = client,
                                                          .http = http,
                                                          .endpoints = {},
                                                          .whisperWorker = whisper,
                                                          .clock = SteadyClock::instance()});

    ControllerFixture f(true, &factory);  // the controller on the manual clock, the engine on real time
    f.controller.setIsSignedIn(true);
    testing::Started starting(f.controller.beginSession(SessionSource::ptt));
    runUntil([&] { return starting.done(); });
    ASSERT_EQ(f.controller.uiState(), SessionUIState::recording(SessionSource::ptt));

    std::vector<std::uint8_t> pcm(8000);  // ten frames of a tone
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        pcm[i + 1] = static_cast<std::uint8_t>((i / 2) % 16 < 8 ? 0x10 : 0xF0);
    }
    f.microphone.deliver(pcm);
    runUntil([&] { return f.controller.micLive(); });
    f.clock.advance(1s);
    f.stop();

    EXPECT_TRUE(f.controller.uiState().isIdle());
    EXPECT_EQ(f.controller.finalText(), "hello from the gateway ");
    runUntil([&] { return f.injected->texts.size() == 1 && f.controller.history().size() == 1; });
    EXPECT_EQ(f.injected->texts.at(0), "hello from the gateway");
    const HistoryEntry entry = f.controller.history().at(0);
    EXPECT_EQ(entry.text, "hello from the gateway ");
    const auto wav = f.history.audioURL(entry);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(std::filesystem::file_size(*wav), 44U + 8000U);

    ASSERT_EQ(gateway.callCount(), 1U);
    const testing::CallRecord call = gateway.calls().at(0);
    EXPECT_EQ(call.frameSeqs().size(), 10U);
    ASSERT_EQ(call.authorization.size(), 1U);
    EXPECT_EQ(call.authorization[0], "Bearer test-token");
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.analytics.ended[0].mode, "server");
    EXPECT_EQ(f.analytics.ended[0].wordCount, 4);
    EXPECT_GT(f.controller.pacerDepthMs(), 0);
}

}  // namespace
}  // namespace pelm
