// The engine of each mode as the controller builds and drives it.

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QTcpServer>
#include <gtest/gtest.h>

#include "ApplicationEngines.h"
#include "app/controller/Completion.h"
#include "app/controller/ModeEngines.h"
#include "core/TaskScope.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

// Covers the way from an engine request to a running engine. The option functions turn a request
// into a session's settings, and the factory builds the engine its mode asks for, which the tests
// then feed with frames, run and cancel. Requests start from one shared set of values, and a test
// changes just the fields it is about. Runs are coroutines launched detached, so a test turns the
// event loop to let them advance and learns of their end through a shared Completion.
EngineRequest request(SessionSource source, EngineMode mode) {
    EngineRequest result;
    result.source = source;
    result.settings.mode = mode;
    result.dictionary = {QStringLiteral("Pelm"), QStringLiteral("gRPC")};
    result.targetLanguage = QStringLiteral("German");
    result.wandContext = QStringLiteral("selected text");
    result.sttKey = QStringLiteral("stt-key");
    result.llmKey = QStringLiteral("llm-key");
    return result;
}

TEST(ModeEngines, TheCloudSessionGetsTheDictationsOptions) {
    const DictationSession::Options dictation =
        cloudOptions(request(SessionSource::handsFree, EngineMode::server));
    EXPECT_EQ(dictation.languageCode, "en-US");
    EXPECT_TRUE(dictation.interimResults);
    EXPECT_EQ(dictation.llmMode, "MY_STYLE");
    EXPECT_EQ(dictation.targetLanguage, "German");
    EXPECT_EQ(dictation.dictionary, (QStringList{"Pelm", "gRPC"}));
    EXPECT_FALSE(dictation.supportsLocalTools);
    EXPECT_FALSE(dictation.isWandMode);
    // The context is passed on for a plain dictation too; the mode and the flag are what set a
    // wand session apart.
    EXPECT_EQ(dictation.wandContext, "selected text");

    // Only the source differs from the request above, so the mode and the flag must follow from
    // it.
    const DictationSession::Options wand = cloudOptions(request(SessionSource::wand, EngineMode::server));
    EXPECT_EQ(wand.llmMode, "WAND");
    EXPECT_TRUE(wand.isWandMode);
}

TEST(ModeEngines, TheOwnKeySessionGetsTheLanguageModelKeyOnlyWithCleanUp) {
    // Leaves byokLLMEnabled untouched, so the checks below also show that clean-up is on by
    // default.
    EngineRequest withCleanUp = request(SessionSource::wand, EngineMode::byok);
    withCleanUp.settings.byokSTTProvider = BYOKSTTProvider::deepgram;
    withCleanUp.settings.byokSTTModel = QStringLiteral("nova-3");
    withCleanUp.settings.byokLLMProvider = BYOKLLMProvider::anthropic;
    withCleanUp.settings.byokLLMModel = QStringLiteral("claude");
    withCleanUp.settings.byokDictationMode = BYOKDictationMode::email;
    const BYOKDictationSession::Options on = ownKeyOptions(withCleanUp);
    EXPECT_EQ(on.sttProvider, BYOKSTTProvider::deepgram);
    EXPECT_EQ(on.sttModel, "nova-3");
    EXPECT_EQ(on.sttKey, "stt-key");
    EXPECT_EQ(on.llmProvider, BYOKLLMProvider::anthropic);
    EXPECT_EQ(on.llmModel, "claude");
    EXPECT_EQ(on.llmKey, "llm-key");
    EXPECT_TRUE(on.llmEnabled);
    EXPECT_EQ(on.dictationMode, BYOKDictationMode::email);
    EXPECT_EQ(on.dictionary, (QStringList{"Pelm", "gRPC"}));
    EXPECT_EQ(on.languageCode, "en-US");
    EXPECT_EQ(on.targetLanguage, "German");
    EXPECT_TRUE(on.isWand);
    EXPECT_EQ(on.wandContext, "selected text");

    // The request still carries a language-model key; with clean-up off it must not reach the
    // session's options.
    EngineRequest withoutCleanUp = request(SessionSource::ptt, EngineMode::byok);
    withoutCleanUp.settings.byokLLMEnabled = false;
    const BYOKDictationSession::Options off = ownKeyOptions(withoutCleanUp);
    EXPECT_TRUE(off.llmKey.isEmpty());
    EXPECT_FALSE(off.llmEnabled);
    EXPECT_FALSE(off.isWand);
}

using FactoryFixture = testing::ApplicationEngines;

// Sequence numbers start at 1: frame 1 begins at 0 ms and frame 3 at 50 ms, each lasting 25 ms.
// Passing 0 would give a start of -25.
AudioFrame silentFrame(std::uint64_t seq) {
    return AudioFrame(QByteArray(800, '\0'), seq, static_cast<std::int64_t>(seq - 1) * 25, 25);
}

TEST(ModeEngines, TheFactoryBuildsTheEngineOfTheMode) {
    FactoryFixture f;
    EXPECT_EQ(f.factory.make(request(SessionSource::ptt, EngineMode::server))->kind(),
              SessionEngine::Kind::cloud);
    EXPECT_EQ(f.factory.make(request(SessionSource::ptt, EngineMode::byok))->kind(),
              SessionEngine::Kind::byok);

    EngineRequest local = request(SessionSource::ptt, EngineMode::local);
    // A local request without a model and its path is refused when the engine is built, not later
    // in the run.
    EXPECT_THROW(f.factory.make(local), std::invalid_argument);
    local.model = WhisperModel::byId(u"base.en");
    // No such file exists, yet building succeeds: make does not need the model file to be there.
    local.modelURL = "/nonexistent/ggml-base.en.bin";
    const auto onDevice = f.factory.make(local);
    EXPECT_EQ(onDevice->kind(), SessionEngine::Kind::offline);
    EXPECT_EQ(onDevice->longestRunAfterInput(), SessionEngine::kOnDeviceRunWait);
}

TEST(ModeEngines, TheCloudEngineQueuesFramesInItsPacer) {
    FactoryFixture f;
    const auto cloud = f.factory.make(request(SessionSource::ptt, EngineMode::server));
    // The run is never started, so nothing drains the queue: three frames of 25 ms make a peak of
    // 75 ms.
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        cloud->accept(silentFrame(seq));
    }
    EXPECT_EQ(cloud->peakQueueDepthMs(), 75);
}

TEST(ModeEngines, TheStopWaitsLongerThanEachEngineMayTakeByItsOwnLimits) {
    // The limits are set explicitly so that the bounds below can be checked against them: the
    // engines have to derive their waits from the configuration.
    GatewayClient::Config slowGateway(QStringLiteral("127.0.0.1"), 9, false);
    slowGateway.connectTimeout = 4s;
    slowGateway.replyTimeoutAfterStop = 45s;
    testing::ApplicationEngines engines(slowGateway, 90s);
    ModeEngineFactory& factory = engines.factory;

    // The last retry's pause and a new connection, the pacer's 3 s of queued audio sent in real time,
    // then the gateway's own wait after the stop request.
    const auto cloud = factory.make(request(SessionSource::ptt, EngineMode::server));
    // The parts add up to 53 s. The bound may be longer but not shorter.
    EXPECT_GE(cloud->longestRunAfterInput(), 1s + 4s + 3s + 45s);
    // The stop's wait has to outlast the engine's own limits; otherwise it could give up on a run
    // that would still have ended by itself.
    EXPECT_GT(cloud->runWaitLimit(), cloud->longestRunAfterInput());
    // The provider's last transcript, then one language-model request.
    const auto ownKey = factory.make(request(SessionSource::ptt, EngineMode::byok));
    // 5 s + 90 s: at least 95 s, the second part being the limit handed to the engines above.
    EXPECT_GE(ownKey->longestRunAfterInput(), 5s + 90s);
    EXPECT_GT(ownKey->runWaitLimit(), ownKey->longestRunAfterInput());
}

// Whisper's one pass over the recording takes longer the longer it is: a long dictation on a busy
// machine must not be given up on at the bound a short one gets.
TEST(ModeEngines, TheOnDeviceStopWaitGrowsWithTheRecording) {
    FactoryFixture f;
    EngineRequest local = request(SessionSource::handsFree, EngineMode::local);
    local.model = WhisperModel::byId(u"base.en");
    local.modelURL = "/nonexistent/ggml-base.en.bin";
    const auto onDevice = f.factory.make(local);
    // Taken before any frame is accepted, so it is the bound for an empty recording.
    const Clock::Duration shortest = onDevice->longestRunAfterInput();
    EXPECT_GE(shortest, SessionEngine::kOnDeviceRunWait);

    // Ten minutes of audio, a pass ten times slower than real time.
    constexpr std::uint64_t framesIn10Minutes = 10 * 60 * 1000 / 25;
    // 600,000 ms in frames of 25 ms are 24,000 frames. The run is not started; accepting them is
    // enough to raise the bound.
    for (std::uint64_t seq = 1; seq <= framesIn10Minutes; ++seq) {
        onDevice->accept(silentFrame(seq));
    }
    // Ten times ten minutes: the bound must grow by at least 100 minutes over the empty
    // recording's.
    EXPECT_GE(onDevice->longestRunAfterInput(), shortest + 10 * 10min);
    EXPECT_GT(onDevice->runWaitLimit(), onDevice->longestRunAfterInput());
}

TEST(ModeEngines, CancellingTheOnDeviceEngineEndsItsRun) {
    FactoryFixture f;
    EngineRequest local = request(SessionSource::ptt, EngineMode::local);
    local.model = WhisperModel::byId(u"base");
    local.modelURL = "/nonexistent/ggml-base.bin";
    const std::shared_ptr<SessionEngine> engine = f.factory.make(local);
    engine->accept(silentFrame(1));

    auto done = std::make_shared<Completion>();
    // Captures nothing: both pointers are parameters, so the coroutine's frame holds its own
    // shares and keeps the engine alive while the run is suspended.
    auto run = [](std::shared_ptr<SessionEngine> engine, std::shared_ptr<Completion> done) -> QCoro::Task<> {
        co_await engine->engine().run();
        done->complete();
    };
    static const QLoggingCategory category("pelm.test");
    launchDetached(run(engine, done), category);
    testing::runFor(20ms);
    EXPECT_FALSE(done->isComplete());  // waits for the end of the capture
    // The capture is never ended, so the cancel alone has to bring the run to its end.
    engine->cancel();
    testing::runUntil([&] { return done->isComplete(); });
}

// A speech-to-text provider that takes the connection and never answers.
class SilentProvider {
public:
    // Listens on a free port chosen by the system. Connections are accepted at the TCP level, but
    // nobody answers the WebSocket handshake, so a client stays waiting.
    SilentProvider() { server_.listen(QHostAddress::LocalHost); }
    BYOKEndpoints endpoints() const {
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
        BYOKEndpoints endpoints;
        endpoints.deepgramStreaming = url;
        endpoints.cartesiaStreaming = url;
        endpoints.elevenLabsRealtime = url;
        return endpoints;
    }

private:
    QTcpServer server_;
};

// Takes the engine by reference, unlike the shared pointer of the on-device test, so the run does
// not keep it alive and the test can destroy it midway.
QCoro::Task<> runEngine(SessionEngine& engine, std::shared_ptr<Completion> done) {
    co_await engine.engine().run();
    done->complete();
}

// An own-key run waiting for a silent provider ends when its engine is cancelled, and has ended when its
// engine is destroyed, before anything else runs: nothing of it resumes on a freed engine.
TEST(ModeEngines, AnOwnKeyRunWaitingForItsProviderEndsOnCancelAndWithItsEngine) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        SilentProvider provider;
        FactoryFixture f(provider.endpoints());
        EngineRequest byok = request(SessionSource::ptt, EngineMode::byok);
        byok.settings.byokSTTProvider = BYOKSTTProvider::deepgram;
        std::unique_ptr<SessionEngine> engine = f.factory.make(byok);
        engine->accept(silentFrame(1));

        auto done = std::make_shared<Completion>();
        static const QLoggingCategory category("pelm.test");
        launchDetached(runEngine(*engine, done), category);
        // Time for the run to start and reach its wait for the provider.
        testing::runFor(20ms);
        ASSERT_FALSE(done->isComplete());  // the provider has not answered
        if (destroy) {
            // The loop is not turned between the reset and the check: the run has to be finished
            // by the time the destructor returns.
            engine.reset();
            EXPECT_TRUE(done->isComplete());
        } else {
            engine->cancel();
            testing::runUntil([&] { return done->isComplete(); });
        }
        // Anything left over from the run would resume now, while the provider and the fixture
        // still exist, and show itself as a use of the freed engine.
        testing::runFor(5ms);
    }
}

}  // namespace
}  // namespace pelm
