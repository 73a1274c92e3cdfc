// Own-key dictations through the real provider clients against local peers: one from captured frames to
// the cleaned-up text (Deepgram over a local WebSocket server, OpenAI over a local HTTP server), and the
// ways a provider connection fails as the user sees them.
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "LocalProviderServers.h"
#include "byok/BYOKDictationSession.h"
#include "byok/BYOKPrompts.h"
#include "support/EventLoop.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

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

// A short dictation (three frames, then the end of the capture) with the own-key engine of `provider`,
// every provider address pointing at `address`, and without a language-model pass. Runs the event loop and
// the manual clock until the session has ended and returns its events. `whileCapturing` runs before the
// end of the capture and sees whether the session has ended already.
std::vector<QString> shortDictation(BYOKSTTProvider provider, const QUrl& address,
                                    const std::function<void(const bool& ended)>& whileCapturing = {}) {
    ManualClock clock;
    ProviderHttp http(clock);
    BYOKEndpoints endpoints;
    endpoints.deepgramStreaming = address;
    endpoints.elevenLabsRealtime = address;
    endpoints.cartesiaStreaming = address;
    BYOKDictationSession::Options options;
    options.sttProvider = provider;
    options.sttModel = QStringLiteral("model-1");
    options.sttKey = QStringLiteral("stt-key");
    BYOKDictationSession session(options, clock, http, endpoints);

    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        session.append(AudioFrame(QByteArray(800, char(seq)), seq, 0, 25));
    }
    bool done = false;
    auto running = runToEnd(session, done);
    if (whileCapturing) {
        whileCapturing(done);
    }
    session.endCapture();
    // The finalize wait runs on the manual clock: let it tick while the peers answer in real time.
    runUntil([&] {
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(50));
        return done;
    });
    return testing::runTask(collect(session.incoming()));
}

struct ProviderCase {
    BYOKSTTProvider provider;
    QString connectionFailed;  // how its client words a connection that could not be made
};

const std::vector<ProviderCase> kProviders{
    {BYOKSTTProvider::deepgram, QStringLiteral("Deepgram: Deepgram connection failed: ")},
    {BYOKSTTProvider::elevenlabs, QStringLiteral("ElevenLabs: receive failed: ")},
    {BYOKSTTProvider::cartesia, QStringLiteral("Cartesia: Cartesia connection failed: ")},
};

QString sttError(const QString& message) {
    return QStringLiteral(R"(serverError(code: "STT", message: "%1"))").arg(message);
}

TEST(OwnKeyConnectionFailures, TheUserSeesWhyTheProviderCouldNotBeReached) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl refused(QStringLiteral("ws://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    // Accepts TCP connections and never answers: neither the WebSocket handshake nor, for a wss address,
    // the TLS handshake completes before the dictation is over.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct {
        const char* peer;
        QUrl address;
        QString cause;
    } peers[] = {
        {"refused port", refused, QStringLiteral("Connection refused")},
        {"silent server", QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort())),
         QStringLiteral("The connection timed out")},
        {"TLS to a plain port", QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(silent.serverPort())),
         QStringLiteral("The connection timed out")},
    };
    for (const auto& peer : peers) {
        for (const ProviderCase& provider : kProviders) {
            SCOPED_TRACE(std::string(peer.peer) + ", " + displayName(provider.provider).toStdString());
            EXPECT_EQ(
                shortDictation(provider.provider, peer.address),
                (std::vector<QString>{"sessionStarted", sttError(provider.connectionFailed + peer.cause)}));
        }
    }
}

TEST(OwnKeyConnectionFailures, TheProvidersOwnErrorOutlivesTheDropThatFollowsIt) {
    testing::LocalWsServer cartesia;
    // While the user still speaks, the provider reports its error and drops the connection, which ends
    // the session.
    const auto errorThenDrop = [&](const bool& ended) {
        runUntil([&] { return cartesia.connected(); });
        cartesia.sendText(QStringLiteral(R"({"type":"error","message":"Unsupported sample rate"})"));
        cartesia.closePeer();
        runUntil([&] { return ended; });
    };
    EXPECT_EQ(shortDictation(BYOKSTTProvider::cartesia, cartesia.base(), errorThenDrop),
              (std::vector<QString>{"sessionStarted", sttError("Cartesia: Unsupported sample rate")}));
}

}  // namespace
}  // namespace pelm
