// One dictation through the real cloud engine against the in-process gateway: from the frames of recorded
// speech to the injected text, the history entry and its recording.

#include <gtest/gtest.h>

#include "RealDictation.h"
#include "SpeechFixture.h"
#include "network/FakeGateway.h"

namespace pelm {
namespace {

using testing::ControllerFixture;

TEST(CloudDictation, FromTheMicrophoneToTheInjectedTextAndTheHistory) {
    testing::FakeGateway gateway;
    testing::CallScript script;
    script.onStop({testing::transcriptReply("hello from the gateway ", true)});
    gateway.setDefaultScript(script);
    testing::RealEngines engines(gateway.port());
    const QByteArray speech = testing::readSpeechPcm(testing::fixtureFile("PELM_SPEECH_WAV"));

    ControllerFixture f(true,
                        &engines.factory);  // the controller on the manual clock, the engine on real time
    f.controller.setIsSignedIn(true);
    testing::dictate(f, speech);

    EXPECT_EQ(f.controller.finalText(), "hello from the gateway ");
    const HistoryEntry entry = testing::recordedDictation(f, speech.size());
    EXPECT_EQ(entry.text, "hello from the gateway ");

    ASSERT_EQ(gateway.callCount(), 1U);
    const testing::CallRecord call = gateway.calls().at(0);
    EXPECT_EQ(call.frameSeqs().size(), static_cast<std::size_t>(speech.size() / 800));
    ASSERT_EQ(call.authorization.size(), 1U);
    EXPECT_EQ(call.authorization[0], "Bearer test-token");
    ASSERT_EQ(f.analytics.ended.size(), 1U);
    EXPECT_EQ(f.analytics.ended[0].mode, "server");
    EXPECT_EQ(f.analytics.ended[0].wordCount, 4);
    EXPECT_GT(f.controller.pacerDepthMs(), 0);
}

}  // namespace
}  // namespace pelm
