// The three streaming speech-to-text clients against a local WebSocket server speaking each provider's
// protocol: the handshake, audio queued until the connection opens, the messages each way, failures,
// refused handshakes (through a raw TCP server) and the handshake's time limit.
#include <nlohmann/json.hpp>

#include <QTcpServer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "LocalProviderServers.h"
#include "byok/CartesiaSTTClient.h"
#include "byok/DeepgramSTTClient.h"
#include "byok/ElevenLabsSTTClient.h"
#include "support/EventLoop.h"

namespace pelm {

// GoogleTest finds this by argument-dependent lookup, so it belongs in the event's own namespace
// and not in the unnamed one below. Without it a failed comparison would not show the event's kind
// and text.
void PrintTo(const STTStreamEvent& event, std::ostream* out) {
    // Indexed by the numeric value of the kind, so the order must match the enumerators of
    // STTStreamEvent::Kind.
    static const char* const kinds[] = {"partial", "committed", "failed", "done"};
    *out << kinds[static_cast<int>(event.kind)] << "(\"" << event.text.toStdString() << "\")";
}

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HandshakeRefuser;
using testing::LocalWsServer;
using testing::runTask;
using testing::runUntil;
using Kind = STTStreamEvent::Kind;

// Gives the await a coroutine of its own, because a plain test body cannot use co_await. The
// stream is taken by reference, so the client must outlive the task.
QCoro::Task<std::optional<STTStreamEvent>> nextOf(AsyncStream<STTStreamEvent>& events) {
    auto event = co_await events.next();
    co_return event;
}

// The next event, or nothing once the stream has ended.
std::optional<STTStreamEvent> nextEvent(STTStreamClient& client) {
    return runTask(nextOf(client.events()));
}

// Collects events up to the end of the stream, so it suits only tests in which the client ends its
// stream. Comparing the whole result also catches a surplus event, such as a done after a failure.
std::vector<STTStreamEvent> drain(STTStreamClient& client) {
    std::vector<STTStreamEvent> events;
    while (auto event = nextEvent(client)) {
        events.push_back(*event);
    }
    return events;
}

// A loopback port with nothing listening on it.
quint16 refusingPort() {
    // The server is destroyed on return, which releases the port the system had just assigned.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One provider's client, made against any address, and how it words a connection that could not be made.
struct ProviderCase {
    const char* name;
    // Takes the clock by reference, so the clock must be declared before the client in the calling
    // test and outlive it.
    std::function<std::unique_ptr<STTStreamClient>(Clock&, const QUrl&)> make;
    QString connectionFailed;  // followed by the cause
};

// Turns a client type into a run-time value, so that one loop can put all the providers through
// the same scenario. The prefix keeps its trailing colon and space because the tests append the
// cause directly: "receive failed: " plus "Connection refused".
template <typename Client>
ProviderCase providerCase(const char* name, const char* connectionFailed) {
    return {name,
            [](Clock& clock, const QUrl& base) -> std::unique_ptr<STTStreamClient> {
                return std::make_unique<Client>(STTConnection{clock, base}, QStringLiteral("key-1"),
                                                QStringLiteral("model-1"), QStringLiteral("en-US"));
            },
            QString::fromLatin1(connectionFailed)};
}

const std::vector<ProviderCase>& allProviders() {
    static const std::vector<ProviderCase> cases{
        providerCase<DeepgramSTTClient>("Deepgram", "Deepgram connection failed: "),
        providerCase<ElevenLabsSTTClient>("ElevenLabs", "receive failed: "),
        providerCase<CartesiaSTTClient>("Cartesia", "Cartesia connection failed: "),
    };
    return cases;
}

// Nothing here waits for the connection attempt: audio and the end of audio are handed over at
// once. The single expected event shows that finishing early does not turn a refused connection
// into a normal end.
TEST(STTConnectionFailures, AConnectionThatCannotBeMadeReportsItsCause) {
    const QUrl refused(QStringLiteral("ws://127.0.0.1:%1").arg(refusingPort()));
    for (const ProviderCase& provider : allProviders()) {
        SCOPED_TRACE(provider.name);
        ManualClock clock;
        auto client = provider.make(clock, refused);
        client->start();
        client->sendAudio("pcm");
        client->finishAudio();  // a short dictation may end before the failure arrives
        EXPECT_EQ(drain(*client),
                  std::vector{STTStreamEvent::failed(provider.connectionFailed + "Connection refused")});
    }
}

TEST(STTConnectionFailures, AHandshakeThatNeverCompletesFailsWhenTheClientIsClosed) {
    // Accepts TCP connections and never says a word: neither the WebSocket handshake nor, for a wss
    // address, the TLS handshake ever completes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The same silent server is reached by both schemes, so the ws clients hang in the WebSocket
    // handshake and the wss clients already in the TLS handshake.
    const std::vector<QUrl> addresses{QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort())),
                                      QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(silent.serverPort()))};
    for (const QUrl& address : addresses) {
        for (const ProviderCase& provider : allProviders()) {
            SCOPED_TRACE(address.scheme().toStdString() + " " + provider.name);
            // This clock is never advanced, so a time limit measured on it cannot expire; the
            // failure has to come from close().
            ManualClock clock;
            auto client = provider.make(clock, address);
            client->start();
            client->finishAudio();
            // Waits until the TCP connection exists, so that close() hits a handshake under way
            // and not an attempt that has yet to reach the server.
            runUntil([&] { return silent.hasPendingConnections(); });
            // Taking the connection off the queue also matters to the next round: left there, it
            // would satisfy that round's wait before its own client had connected.
            silent.nextPendingConnection();  // kept open, unanswered, until the server goes
            client->close();
            EXPECT_EQ(drain(*client), std::vector{STTStreamEvent::failed(provider.connectionFailed +
                                                                         "The connection timed out")});
        }
    }
}

// Shared fixture for the three providers. Clients are locals of the test bodies, so they are
// destroyed before the clock and the server they use.
template <typename Client>
class STTClientTest : public ::testing::Test {
protected:
    std::unique_ptr<Client> make(const QUrl& base, const QString& model = QStringLiteral("nova-3"),
                                 const QString& language = QStringLiteral("en-US")) {
        return std::make_unique<Client>(STTConnection{clock, base}, QStringLiteral("key-1"), model, language);
    }
    // Waits for the client's side of the handshake and not merely for connected(), which turns
    // true on the server's side first. After this, messages and drops reach a client that is fully
    // open.
    void openWith(Client& client) {
        client.start();
        runUntil([&] { return server.clientOpen(); });
    }

    ManualClock clock;
    LocalWsServer server;
};

using DeepgramTest = STTClientTest<DeepgramSTTClient>;
using ElevenLabsTest = STTClientTest<ElevenLabsSTTClient>;
using CartesiaTest = STTClientTest<CartesiaSTTClient>;

// The expected language is the first non-empty piece between hyphens: "-pt-BR" gives "pt". Input
// without such a piece, "" or "--", falls back to "en".
TEST(STTLanguage, ReducesTheLocaleToItsLanguage) {
    EXPECT_EQ(reducedLanguage(QStringLiteral("en-US")), QStringLiteral("en"));
    EXPECT_EQ(reducedLanguage(QStringLiteral("")), QStringLiteral("en"));
    EXPECT_EQ(reducedLanguage(QStringLiteral("--")), QStringLiteral("en"));
    EXPECT_EQ(reducedLanguage(QStringLiteral("de")), QStringLiteral("de"));
    EXPECT_EQ(reducedLanguage(QStringLiteral("-pt-BR")), QStringLiteral("pt"));
}

// The status is available here only as part of an error text, so it is picked out of the wording.
// A text without one gives no value, which keeps a plain connection failure apart from a refusal
// by the provider.
TEST(STTHandshakeStatus, ReadsTheStatusFromQtsText) {
    EXPECT_EQ(
        handshakeStatus(QStringLiteral("QWebSocketPrivate::processHandshake: Unhandled http status code: "
                                       "401 (Unauthorized).")),
        401);
    EXPECT_EQ(handshakeStatus(QStringLiteral("Connection refused")), std::nullopt);
}

TEST_F(DeepgramTest, HandshakeCarriesTheQueryAndKeyAndAudioSentEarlyIsQueuedInOrder) {
    // The model name is full of characters with a meaning in a URL. Unescaped, its "&language=xx"
    // would become a parameter of its own and "#" would cut the query short.
    auto client = make(server.base(), QStringLiteral("a+b&language=xx #%"));
    client->start();
    // Sent without waiting for the connection, so both chunks must be held back and then delivered
    // in this order, as separate messages.
    client->sendAudio("one");
    client->sendAudio("two");
    runUntil([&] { return server.received().size() == 2; });
    EXPECT_EQ(server.handshake().url().path(), QStringLiteral("/v1/listen"));
    // FullyEncoded keeps the percent escapes visible; a decoded query would hide whether "&" was
    // sent as "%26". The fixture's "en-US" arrives reduced to "en".
    EXPECT_EQ(
        server.handshake().url().query(QUrl::FullyEncoded),
        QStringLiteral("model=a%2Bb%26language%3Dxx%20%23%25&encoding=linear16&sample_rate=16000&channels=1&"
                       "interim_results=true&language=en"));
    EXPECT_EQ(server.handshake().rawHeader("Authorization"), "Token key-1");
    EXPECT_EQ(server.received()[0].data, "one");
    EXPECT_TRUE(server.received()[0].binary);
    EXPECT_EQ(server.received()[1].data, "two");

    client->finishAudio();
    runUntil([&] { return server.received().size() == 3; });
    EXPECT_EQ(server.received()[2].data, R"({"type":"CloseStream"})");
    // The end command is a text message while audio is binary, which is how the two are told apart
    // on the wire.
    EXPECT_FALSE(server.received()[2].binary);
}

TEST_F(DeepgramTest, TurnsResultsIntoEvents) {
    auto client = make(server.base());
    openWith(*client);
    // Places the tail after the channel object, so a tail of ,"is_final":true becomes a top-level
    // field of the message and not part of the alternatives.
    const auto results = [](const char* alternatives, const char* tail) {
        return QStringLiteral(R"({"type":"Results","channel":{"alternatives":%1}%2})")
            .arg(QLatin1String(alternatives), QLatin1String(tail));
    };
    // The messages to be ignored come first on purpose: if one of them produced an event, the
    // first expectation below would receive it in place of the blank partial.
    server.sendText(results(R"([{"transcript":""}])", ""));     // empty: ignored
    server.sendText(results(R"([5])", ""));                     // not objects: ignored
    server.sendText(QStringLiteral(R"([1,2])"));                // not an object
    server.sendText(QStringLiteral(R"({"type":7})"));           // type not a string
    server.sendText(QStringLiteral(R"({"type":"Metadata"})"));  // another type
    server.sendBinary(QByteArray("\xff\xfe", 2));               // not UTF-8: dropped
    server.sendText(results(R"([{"transcript":" "}])", ""));    // a blank counts
    server.sendText(results(R"([{"transcript":"hello"}])", R"(,"is_final":true)"));
    // JSON in a binary message is read like text when it is valid UTF-8, and an explicit false
    // gives a partial just as a missing is_final does.
    server.sendBinary(results(R"([{"transcript":"bin"}])", R"(,"is_final":false)").toUtf8());
    EXPECT_EQ(nextEvent(*client), STTStreamEvent::partial(QStringLiteral(" ")));
    EXPECT_EQ(nextEvent(*client), STTStreamEvent::committed(QStringLiteral("hello")));
    EXPECT_EQ(nextEvent(*client), STTStreamEvent::partial(QStringLiteral("bin")));
}

TEST_F(DeepgramTest, AnErrorMessageFailsAndClosesTheClient) {
    auto client = make(server.base());
    openWith(*client);
    // The description is a number, so it is passed over and the message field supplies the text.
    server.sendText(QStringLiteral(R"({"type":"Error","description":3,"message":"bad model"})"));
    EXPECT_EQ(drain(*client), std::vector{STTStreamEvent::failed(QStringLiteral("bad model"))});
    runUntil([&] { return server.closeCode().has_value(); });
    // 1001 is the WebSocket code for "going away"; the client closes the connection itself after
    // the provider's error.
    EXPECT_EQ(server.closeCode(), 1001);
    client->sendAudio("late");
    // The absence of a message cannot be waited for, so the event loop runs for a while to give a
    // late chunk the chance to arrive.
    testing::runFor(50ms);
    EXPECT_TRUE(server.received().empty());
}

// The same drop means two things, depending on whether finishAudio() was called: a failure while
// audio was still expected, a normal end afterwards.
TEST_F(DeepgramTest, ADropBeforeTheEndOfAudioFailsAndAfterItIsDone) {
    auto failing = make(server.base());
    openWith(*failing);
    server.closePeer();
    auto events = drain(*failing);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::failed);
    EXPECT_TRUE(events[0].text.startsWith(QStringLiteral("Deepgram connection failed: ")))
        << events[0].text.toStdString();

    // A new server starts with no recorded messages and no peer, so the waits below can only be
    // met by the second client.
    LocalWsServer second;
    auto finishing = make(second.base());
    finishing->start();
    runUntil([&] { return second.connected(); });
    finishing->finishAudio();
    // The end command has to reach the server before it closes, or the drop would not clearly
    // follow the end of the audio.
    runUntil([&] { return second.received().size() == 1; });
    second.closePeer();
    EXPECT_EQ(drain(*finishing), std::vector{STTStreamEvent::done()});
}

TEST_F(DeepgramTest, ARefusedHandshakeReportsItsStatusEvenAfterTheEndOfAudio) {
    // 401 and 403 share one wording, 404 and 429 have their own, and 500 stands for a status
    // without a special text.
    const std::vector<std::pair<int, QString>> cases{
        {401, QStringLiteral("Deepgram rejected the API key or project permissions (HTTP 401)")},
        {403, QStringLiteral("Deepgram rejected the API key or project permissions (HTTP 403)")},
        {404, QStringLiteral("Deepgram rejected the selected model or endpoint (HTTP 404)")},
        {429, QStringLiteral("Deepgram rate limit or quota exceeded (HTTP 429)")},
        {500, QStringLiteral("Deepgram connection failed (HTTP 500)")},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        // Keeps the default reason "Refused", which appears in none of the expected texts: the
        // wording follows from the status alone.
        HandshakeRefuser refuser(status);
        auto client = make(refuser.base());
        client->start();
        client->finishAudio();  // a wrong key is never a normal end
        EXPECT_EQ(drain(*client), std::vector{STTStreamEvent::failed(text)});
    }
}

TEST_F(DeepgramTest, AHandshakeThatNeverCompletesTimesOut) {
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    auto client = make(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort())));
    client->start();
    // Real time for the TCP connection to be made; the handshake limit itself runs on the manual
    // clock.
    testing::runFor(100ms);
    // The two steps add up to 60 s on the manual clock without a real wait. The short run between
    // them lets the event loop handle whatever the first step triggered.
    clock.advance(59s);
    testing::runFor(20ms);
    clock.advance(1s);
    EXPECT_EQ(drain(*client), std::vector{STTStreamEvent::failed(
                                  QStringLiteral("Deepgram connection failed: The connection timed out"))});
}

// Calls before start() are dropped and not queued, unlike audio sent between start() and the open
// connection. Otherwise the server would receive "early" and the end command once the handshake
// completed.
TEST_F(DeepgramTest, SendsNothingBeforeStartOrAfterCloseAndClosesOnce) {
    auto client = make(server.base());
    client->sendAudio("early");
    client->finishAudio();
    openWith(*client);
    client->close();
    client->close();
    client->sendAudio("late");
    // Closing an open client ends the stream without an event, whereas closing during the
    // handshake reports a failure.
    EXPECT_EQ(nextEvent(*client), std::nullopt);
    // Messages arrive in order, so once the close has been seen, nothing the client sent before it
    // can still be on its way and the empty check below is conclusive.
    runUntil([&] { return server.closeCode().has_value(); });
    EXPECT_EQ(server.closeCode(), 1001);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DeepgramTest, RefusesToSendTheKeyWithoutTLS) {
    // The address lies outside the loopback range, where the other tests use plain ws freely. The
    // clock stands still, so the failure cannot be the handshake limit expiring.
    auto client = make(QUrl(QStringLiteral("ws://192.0.2.1")));
    client->start();
    const auto events = drain(*client);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::failed);
}

TEST_F(ElevenLabsTest, SendsAudioAsBase64JsonAndTheEndAsACommit) {
    auto client = make(server.base(), QStringLiteral("scribe_v2_realtime"), QStringLiteral("de-DE"));
    client->start();
    // The bytes 1, 2, 3, 4 encode to "AQIDBA==", the value expected in the first message.
    client->sendAudio(QByteArray("\x01\x02\x03\x04", 4));
    client->finishAudio();
    runUntil([&] { return server.received().size() == 2; });
    EXPECT_EQ(server.handshake().url().path(), QStringLiteral("/v1/speech-to-text/realtime"));
    EXPECT_EQ(
        server.handshake().url().query(QUrl::FullyEncoded),
        QStringLiteral(
            "model_id=scribe_v2_realtime&audio_format=pcm_16000&language_code=de&commit_strategy=manual"));
    EXPECT_EQ(server.handshake().rawHeader("xi-api-key"), "key-1");
    EXPECT_FALSE(server.received()[0].binary);
    // Both sides are parsed before comparing, so field order and spacing do not matter.
    EXPECT_EQ(json::parse(server.received()[0].data.toStdString()),
              json::parse(R"({"message_type":"input_audio_chunk","audio_base_64":"AQIDBA==","commit":false,
                              "sample_rate":16000})"));
    // The end of the audio has no command of its own: it is an empty chunk with commit set to
    // true.
    EXPECT_EQ(json::parse(server.received()[1].data.toStdString()),
              json::parse(R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,
                              "sample_rate":16000})"));
}

TEST_F(ElevenLabsTest, TurnsMessagesIntoEventsAndStaysOpenAfterFailures) {
    auto client = make(server.base());
    openWith(*client);
    // Eleven messages lead to nine events: the session start and the committed transcript without
    // a text give none. An empty partial does count here, unlike in the Deepgram client.
    for (const char* message : {
             R"({"message_type":"session_started"})",
             R"({"message_type":"partial_transcript","text":""})",
             R"({"message_type":"committed_transcript"})",
             R"({"message_type":"committed_transcript","text":"Hi."})",
             R"({"message_type":"committed_transcript_with_timestamps","text":"Yo"})",
             R"({"message_type":"auth_error"})",
             R"({"message_type":"error"})",
             R"({"message_type":"quota_exceeded","message":"Out of credits"})",
             R"({"message_type":"rate_limited","message":5,"error":"slow down"})",
             R"({"message_type":"queue_overflow"})",
             R"({"message_type":"partial_transcript","text":"still here"})",
         }) {
        server.sendText(QString::fromUtf8(message));
    }
    // A failure takes its text from message, then from error, and otherwise from a wording fixed
    // for its type. The rate limit shows the second step: its message is the number 5, so "slow
    // down" is used.
    const std::vector<STTStreamEvent> expected{
        STTStreamEvent::partial(QString()),
        STTStreamEvent::committed(QStringLiteral("Hi.")),
        STTStreamEvent::committed(QStringLiteral("Yo")),
        STTStreamEvent::failed(QStringLiteral("401 unauthorized (invalid API key)")),
        STTStreamEvent::failed(QStringLiteral("unknown error")),
        STTStreamEvent::failed(QStringLiteral("Out of credits")),
        STTStreamEvent::failed(QStringLiteral("slow down")),
        STTStreamEvent::failed(QStringLiteral("Audio sent faster than real-time (queue overflow)")),
        STTStreamEvent::partial(QStringLiteral("still here")),
    };
    for (const auto& event : expected) {
        EXPECT_EQ(nextEvent(*client), event);
    }
    // The failures above left the connection open, so this drop is what ends the stream. As
    // finishAudio() was never called, it counts as one more failure.
    server.closePeer();
    const auto events = drain(*client);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].text.startsWith(QStringLiteral("receive failed: ")));
}

TEST_F(CartesiaTest, HandshakeAndTheTwoEndCommandsInOrder) {
    auto client = make(server.base(), QStringLiteral("ink-whisper"));
    client->start();
    client->sendAudio("pcm");
    client->finishAudio();
    // Three messages: the audio chunk, then two plain text commands that are not JSON. Their order
    // matters, since "finalize" has to arrive before "close" ends the exchange.
    runUntil([&] { return server.received().size() == 3; });
    EXPECT_EQ(server.handshake().url().path(), QStringLiteral("/stt/websocket"));
    EXPECT_EQ(server.handshake().url().query(QUrl::FullyEncoded),
              QStringLiteral("model=ink-whisper&encoding=pcm_s16le&sample_rate=16000&language=en&"
                             "cartesia_version=2026-03-01"));
    EXPECT_EQ(server.handshake().rawHeader("X-API-Key"), "key-1");
    EXPECT_TRUE(server.received()[0].binary);
    EXPECT_EQ(server.received()[1].data, "finalize");
    EXPECT_EQ(server.received()[2].data, "close");
    EXPECT_FALSE(server.received()[2].binary);
}

TEST_F(CartesiaTest, TurnsMessagesIntoEventsAndEndsQuietlyAfterTheAudio) {
    auto client = make(server.base());
    openWith(*client);
    // Seven messages lead to six events, because the empty transcript is ignored. An error without
    // a usable message falls back to its title, as with "Bad audio", and without either to
    // "unknown".
    for (const char* message : {
             R"({"type":"transcript","text":""})",
             R"({"type":"transcript","text":"maybe"})",
             R"({"type":"transcript","text":"Maybe so.","is_final":true})",
             R"({"type":"error"})",
             R"({"type":"error","message":1,"title":"Bad audio"})",
             R"({"type":"done"})",
             R"({"type":"transcript","text":"after"})",
         }) {
        server.sendText(QString::fromUtf8(message));
    }
    const std::vector<STTStreamEvent> expected{
        STTStreamEvent::partial(QStringLiteral("maybe")),
        STTStreamEvent::committed(QStringLiteral("Maybe so.")),
        STTStreamEvent::failed(QStringLiteral("unknown")),
        STTStreamEvent::failed(QStringLiteral("Bad audio")),
        STTStreamEvent::done(),
        STTStreamEvent::partial(QStringLiteral("after")),
    };
    for (const auto& event : expected) {
        EXPECT_EQ(nextEvent(*client), event);
    }
    client->finishAudio();
    // Both end commands are still sent although the provider has already reported done.
    runUntil([&] { return server.received().size() == 2; });
    server.closePeer();
    // After the end of the audio the drop just ends the stream, with neither a failure nor a
    // second done.
    EXPECT_EQ(nextEvent(*client), std::nullopt);
}

TEST_F(CartesiaTest, AWrongKeyIsAFailureNotAnEmptyResult) {
    HandshakeRefuser refuser(401, "Unauthorized");
    auto client = make(refuser.base());
    client->start();
    // With the audio already finished, a lost connection could pass for a quiet end; the refused
    // status has to win, or the user would get an empty result with no reason.
    client->finishAudio();
    EXPECT_EQ(
        drain(*client),
        std::vector{STTStreamEvent::failed(QStringLiteral("Cartesia rejected the API key (HTTP 401)"))});
}

}  // namespace
}  // namespace pelm
