// The fake gateway program that the application's own tests talk to: the gateway client gets its final
// text from it, a hung call gets nothing yet never keeps it from ending, and it refuses what it cannot do.

#include <optional>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <gmock/gmock.h>

#include "network/FakeGatewayProcess.h"
#include "network/GatewayClient.h"
#include "network/SpeechCall.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::FakeGatewayProcess;
using testing::runFor;
using testing::runTask;
using testing::runUntil;

// What one call brought back: the responses in the order they arrived, and the status that ended
// it.
struct Dictation {
    std::vector<gateway::SpeechResponse> responses;
    grpc::Status status;
};

// One dictation as the cloud session sends it: the start, `frames` frames of 640 bytes, the stop, and the
// end of the requests; then every response until the call ends.
QCoro::Task<Dictation> dictate(GatewayClient& client, int frames) {
    // The metadata is awaited first because the call takes its headers when it is opened.
    const CallMetadata metadata = co_await client.metadata();
    SpeechCall call = SpeechCall::open(client.client(), metadata, client.callOptions());
    gateway::AudioRequest start;
    start.mutable_start()->set_session_id("S");
    co_await call.write(std::move(start));
    // Sequence numbers start at 1, so the last one equals the number of frames sent.
    for (int seq = 1; seq <= frames; ++seq) {
        gateway::AudioRequest audio;
        audio.mutable_audio()->set_audio(std::string(640, 'a'));
        audio.mutable_audio()->set_seq(static_cast<std::uint64_t>(seq));
        co_await call.write(std::move(audio));
    }
    gateway::AudioRequest stop;
    stop.mutable_stop();
    co_await call.write(std::move(stop));
    // This closes only the sending side. The gateway can still answer, and the loop below goes on
    // reading.
    call.closeRequests();
    Dictation dictation;
    for (;;) {
        std::optional<gateway::SpeechResponse> response = co_await call.responses().next();
        // An empty optional marks the end of the responses and says nothing about success; that
        // comes from the status read after the loop.
        if (!response) {
            break;
        }
        dictation.responses.push_back(std::move(*response));
    }
    dictation.status = co_await call.finished();
    co_return dictation;
}

// Plaintext on loopback with a fixed token, which the program should see as "Bearer fixed-token".
GatewayClient::Config plainConfig(int port) {
    return {QStringLiteral("127.0.0.1"), port, false, QStringLiteral("fixed-token")};
}

TEST(FakeGatewayProgram, AnswersEachDictationWithItsFinalTextAndRecordsWhatItCarried) {
    FakeGatewayProcess fake(QStringLiteral("Hello from the gateway."));
    GatewayClient client(plainConfig(fake.port()));
    runTask(client.start());
    // Both dictations use one client and one fake. Their frame counts differ, so a count carried
    // over from the first call would show in the second: 3 frames make 1920 bytes, 1 frame makes
    // 640.
    for (int frames : {3, 1}) {
        SCOPED_TRACE(frames);
        const Dictation dictation = runTask(dictate(client, frames), 20s);
        EXPECT_TRUE(dictation.status.ok()) << dictation.status.error_message();
        // An assertion and not an expectation, because the next lines index the first response.
        ASSERT_EQ(dictation.responses.size(), 1u);
        EXPECT_TRUE(dictation.responses[0].transcript().is_final());
        EXPECT_EQ(dictation.responses[0].transcript().text(), "Hello from the gateway.");
    }

    // The client may know its call is over before the program's record says so, so the record is
    // polled. The size is compared first, which keeps index 1 from being read before the second
    // call is there.
    runUntil(
        [&] {
            return fake.calls().size() == 2 && fake.calls()[1].toObject()[QStringLiteral("ended")].toBool();
        },
        20s);
    const QJsonArray calls = fake.calls();
    ASSERT_EQ(calls.size(), 2);
    const QJsonObject first = calls[0].toObject();
    // Comparing the whole array also catches a header that was sent twice.
    EXPECT_EQ(first[QStringLiteral("authorization")].toArray(),
              QJsonArray{QStringLiteral("Bearer fixed-token")});
    EXPECT_TRUE(first[QStringLiteral("started")].toBool());
    EXPECT_EQ(first[QStringLiteral("audioFrames")].toInt(), 3);
    EXPECT_EQ(first[QStringLiteral("audioBytes")].toInt(), 3 * 640);
    EXPECT_TRUE(first[QStringLiteral("stopped")].toBool());
    EXPECT_TRUE(first[QStringLiteral("requestsClosed")].toBool());
    EXPECT_FALSE(first[QStringLiteral("cancelled")].toBool());
    EXPECT_EQ(calls[1].toObject()[QStringLiteral("audioBytes")].toInt(), 640);

    runTask(client.stop());
    EXPECT_EQ(fake.terminate(), 0);
}

TEST(FakeGatewayProgram, TellsTheEndOfSpeechAfterTheFrameItWasGiven) {
    // The end of speech is set after frame 2 while the dictation sends 3, so the event has to come
    // in addition to the final text and ahead of it.
    FakeGatewayProcess fake(QStringLiteral("Said."), 0ms, FakeGatewayProcess::EndOfSpeech{2});
    GatewayClient client(plainConfig(fake.port()));
    runTask(client.start());
    const Dictation dictation = runTask(dictate(client, 3), 20s);
    EXPECT_TRUE(dictation.status.ok()) << dictation.status.error_message();
    ASSERT_EQ(dictation.responses.size(), 2u);
    EXPECT_EQ(dictation.responses[0].event().type(), gateway::ENDPOINT_END);
    EXPECT_EQ(dictation.responses[1].transcript().text(), "Said.");
    runTask(client.stop());
}

TEST(FakeGatewayProgram, AHungCallGetsNothingAndSigtermStillEndsTheProgram) {
    FakeGatewayProcess fake(FakeGatewayProcess::Hang{});
    GatewayClient client(plainConfig(fake.port()));
    runTask(client.start());
    std::optional<Dictation> dictation;
    // The lambda captures nothing and takes both objects as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would sit in the temporary closure, which is
    // gone once this statement ends. The task runs on while the event loop below turns.
    auto waiting = [](GatewayClient& client, std::optional<Dictation>& result) -> QCoro::Task<> {
        result = co_await dictate(client, 2);
    }(client, dictation);

    // Once the requests are closed the fake has received the whole dictation, so silence from here
    // on is its choice and not a matter of input still on the way.
    runUntil(
        [&] {
            return !fake.calls().isEmpty() &&
                   fake.calls()[0].toObject()[QStringLiteral("requestsClosed")].toBool();
        },
        20s);
    // That nothing comes can only be checked for a limited time; half a second of event loop gives
    // a wrong answer the chance to arrive.
    runFor(500ms);
    EXPECT_FALSE(dictation.has_value()) << "a hung gateway answered";
    EXPECT_FALSE(fake.calls()[0].toObject()[QStringLiteral("ended")].toBool());

    // The call is still open here, so exit code 0 shows that a hung call does not hold up an
    // orderly end.
    EXPECT_EQ(fake.terminate(10s), 0);
    // Its end ends the open call on the client's side too.
    runUntil([&] { return dictation.has_value(); }, 20s);
    // The optional is filled only after `dictate` has returned, so the wait above must succeed
    // before it is dereferenced.
    EXPECT_TRUE(dictation->responses.empty());
    EXPECT_FALSE(dictation->status.ok());
    runTask(client.stop());
}

TEST(FakeGatewayProgram, RefusesBadArgumentsAndAPortInUse) {
    // Keeps a port occupied for as long as the test runs; the last case asks for that same port.
    FakeGatewayProcess holder(QStringLiteral("x"));
    struct Case {
        const char* name;
        QStringList arguments;
        // 2 for arguments the program refuses, 1 when the arguments are fine but the port cannot
        // be had.
        int exitCode;
    };
    const Case cases[] = {
        {"no port", {QStringLiteral("--final"), QStringLiteral("x")}, 2},
        {"a port beyond 65535",
         {QStringLiteral("--port"), QStringLiteral("65536"), QStringLiteral("--hang")},
         2},
        {"a port that is no number",
         {QStringLiteral("--port"), QStringLiteral("8o"), QStringLiteral("--hang")},
         2},
        {"neither answer nor hang", {QStringLiteral("--port"), QStringLiteral("0")}, 2},
        {"both answer and hang",
         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--hang"), QStringLiteral("--final"),
          QStringLiteral("x")},
         2},
        {"an option without its value", {QStringLiteral("--hang"), QStringLiteral("--port")}, 2},
        {"an end of speech before any frame",
         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--final"), QStringLiteral("x"),
          QStringLiteral("--end-of-speech-after-frames"), QStringLiteral("0")},
         2},
        {"a port another server holds",
         {QStringLiteral("--port"), QString::number(holder.port()), QStringLiteral("--hang")},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.start(QStringLiteral(PELM_FAKE_GATEWAY_SERVER), c.arguments);
        // Also false when the program could not be started or is still running after 20 seconds,
        // so one that accepted bad arguments and went on serving fails here.
        ASSERT_TRUE(process.waitForFinished(20'000));
        // The exit code means something only after a normal exit, not after a crash.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        // A refusal leaves standard output empty and goes to standard error under the program's
        // name.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_THAT(process.readAllStandardError().toStdString(),
                    ::testing::HasSubstr("fake_gateway_server: "));
    }
}

}  // namespace
}  // namespace pelm
