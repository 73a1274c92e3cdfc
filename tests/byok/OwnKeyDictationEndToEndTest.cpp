// One own-key dictation from captured frames to the cleaned-up text, through the real Deepgram client
// (a local WebSocket server) and the real OpenAI client (a local HTTP server).
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "LocalProviderServers.h"
#include "byok/BYOKDictationSession.h"
#include "byok/BYOKPrompts.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using nlohmann::json;
using testing::runUntil;

QCoro::Task<> runToEnd(BYOKDictationSession& session, bool& done) {
    co_await session.run();
    done = true;
}

QCoro::Task<std::vector<QString>> collect(AsyncStream<TranscriptEvent>& stream) {
    std::vector<QString> seen;
    while (auto event = co_await stream.next()) {
        seen.push_back(describe(*event));
    }
    co_return seen;
}

TEST(OwnKeyDictation, FromFramesToTheCleanedUpText) {
    ManualClock clock;
    ProviderHttp http(clock);
    testing::LocalWsServer deepgram;
    testing::ScriptedHttpServer openAI;
    BYOKEndpoints endpoints;
    endpoints.deepgramStreaming = deepgram.base();
    endpoints.openAIBase = openAI.base().toString() + QStringLiteral("/v1");
    openAI.respond(200, R"({"choices":[{"message":{"content":"Hello, world!"},"finish_reason":"stop"}]})");

    BYOKDictationSession::Options options;
    options.sttProvider = BYOKSTTProvider::deepgram;
    options.sttModel = QStringLiteral("nova-3");
    options.sttKey = QStringLiteral("dg-key");
    options.llmProvider = BYOKLLMProvider::openai;
    options.llmModel = QStringLiteral("gpt-4o-mini");
    options.llmKey = QStringLiteral("sk-key");
    options.llmEnabled = true;
    options.dictationMode = BYOKDictationMode::email;
    BYOKDictationSession session(options, clock, http, endpoints);

    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        session.append(AudioFrame(QByteArray(800, char(seq)), seq, 0, 25));
    }
    bool done = false;
    auto running = runToEnd(session, done);
    runUntil([&] { return deepgram.received().size() == 1; });
    EXPECT_EQ(deepgram.received()[0].data.size(), 2400);
    EXPECT_EQ(deepgram.handshake().rawHeader("Authorization"), "Token dg-key");

    deepgram.sendText(
        QStringLiteral(R"({"type":"Results","channel":{"alternatives":[{"transcript":"hello wor"}]}})"));
    deepgram.sendText(QStringLiteral(
        R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"Hello world."}]}})"));
    session.endCapture();
    runUntil([&] { return deepgram.received().size() == 2; });
    EXPECT_EQ(deepgram.received()[1].data, R"({"type":"CloseStream"})");
    deepgram.closePeer();  // the provider ends the stream after its last result
    runUntil([&] { return done; });

    const std::vector<QString> expected{
        "sessionStarted",
        R"(interim(text: "hello wor", stability: 0))",
        R"(interim(text: "Hello world.", stability: 1))",
        R"(event(type: "LLM_PROCESSING", details: "OpenAI"))",
        R"(llmChunk(text: "Hello, world!", isFinal: true, fullText: "Hello, world!"))",
    };
    EXPECT_EQ(testing::runTask(collect(session.incoming())), expected);
    ASSERT_EQ(openAI.requests().size(), 1u);
    const json body = json::parse(openAI.requests()[0].body.toStdString());
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["messages"][1]["content"], "Process this text:\nHello world.");
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"].get<std::string>()),
              BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::email, {}));
}

}  // namespace
}  // namespace pelm
