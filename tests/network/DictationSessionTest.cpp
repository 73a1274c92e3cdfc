// The cloud dictation session against the fake gateway on 127.0.0.1, with a real pacer on the manual
// clock: what it sends, how every response reads as events, its retries and its give-up, and the bounded
// waits for a connection and for the end of the call.

#include <memory>
#include <set>

#include <QRegularExpression>
#include <QTcpServer>
#include <gmock/gmock.h>

#include "network/DictationSession.h"
#include "network/FakeGateway.h"
#include "network/GatewayError.h"
#include "network/SessionHarness.h"
#include "network/TestCertificates.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::CallRecord;
using testing::CallScript;
using testing::driveUntil;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EngineRun;
using testing::errorReply;
using testing::eventReply;
using testing::FakeGateway;
using testing::llmChunkReply;
using testing::runFor;
using testing::runUntil;
using testing::testFrame;
using testing::transcriptReply;

// The notices of a session that gave up, by the failure.
const QString kGaveUp =
    R"(serverError(code: "upstreamUnavailable", message: "The speech gateway could not be reached."))";
// Expected for each kind of timeout: no connection in time, no end of the call after the stop, or
// a DEADLINE_EXCEEDED status.
const QString kGaveUpTooSlow =
    R"(serverError(code: "sessionTimeout", message: "The speech gateway did not answer in time."))";
// Expected when the gateway was reached but the call broke, as with INTERNAL or with a response
// that cannot be decoded (INVALID_ARGUMENT).
const QString kGaveUpFailed =
    R"(serverError(code: "internalError", message: "The speech gateway failed. Try again."))";

// Attempts count from 1, and the number names the attempt that has just failed: "attempt 1"
// appears before the second call is made.
QString reconnecting(int attempt) {
    return QStringLiteral(R"(event(type: "RECONNECTING", details: "attempt %1"))").arg(attempt);
}

// Filled by position, so the order must match the fields of Options. The full dictation test
// compares these values with the start request; the empty dictionary word is there to show that it
// is sent and not dropped.
DictationSession::Options dictationOptions() {
    return {QStringLiteral("en-US"),
            true,
            QStringLiteral("MY_STYLE"),
            QStringLiteral("de"),
            {QStringLiteral("Pelm"), QString(), QStringLiteral("gRPC")},
            false,
            false,
            QString()};
}

// The error `run()` failed with, when it is an `Error`.
template <typename Error>
std::optional<Error> errorOf(const std::exception_ptr& error) {
    // Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be
    // null, so callers use this for runs that are expected to fail.
    try {
        std::rethrow_exception(error);
    } catch (const Error& typed) {
        return typed;
    } catch (...) {
        // Another type of exception becomes an empty optional, which the caller's ASSERT_TRUE
        // reports, instead of escaping from the test.
        return std::nullopt;
    }
}

class DictationSessionTest : public ::testing::Test {
protected:
    // Plaintext to loopback and no token; tests that need a token, TLS or shorter limits change
    // the returned copy.
    GatewayClient::Config configFor(int port) const {
        GatewayClient::Config config{QStringLiteral("127.0.0.1"), port, false, std::nullopt};
        // Passes in real time: the tests that shorten it wait without moving the manual clock. The
        // limit after the stop is measured on the manual clock instead.
        config.connectTimeout = 5s;
        config.replyTimeoutAfterStop = 1h;  // far beyond what driving the pacer's schedule reaches
        return config;
    }

    // Makes a gateway client with `config` (started unless told otherwise) and a session over it, and
    // starts the session's run and its consumer.
    void startSession(GatewayClient::Config config, DictationSession::Options options = dictationOptions(),
                      bool startGateway = true) {
        // The order follows the references: the session uses the gateway client, and the run uses
        // the session. The members are declared in the same order, so they are destroyed the other
        // way round.
        gateway = std::make_unique<GatewayClient>(std::move(config));
        if (startGateway) {
            testing::runTask(gateway->start());
        }
        session = std::make_unique<DictationSession>(*gateway, pacer, std::move(options), clock);
        run = std::make_unique<EngineRun>(*session);
    }

    void TearDown() override {
        // A failed test must not leave the session running on objects about to go away.
        if (run && !run->ended()) {
            // Both steps push the run to its end: once the capture has closed a failure is not
            // retried, and without the gateway an open call fails.
            pacer.closeCapture();
            fake.reset();
            // An exception from driving the clock stops here, so the failure reported stays the
            // one that the test itself found.
            try {
                driveUntil(clock, [this] { return run->ended(); });
            } catch (...) {
            }
        }
    }

    // Returns a fresh copy on each call, so a wait has to call it again to see progress. It needs
    // a live `fake`.
    std::vector<CallRecord> calls() const { return fake->calls(); }

    // Lets the session's attempts fail one after the other, moving the clock over each pause, until it
    // has given up.
    void retryUntilGivenUp() {
        // The notice shows that the attempt has failed. Moving the clock before it would use up
        // the time ahead of the pause. Attempts count from 1 and the delays from 0, so attempt 1
        // takes kRetryDelays[0].
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            runUntil([&] { return run->count(reconnecting(attempt)) == 1; });
            clock.advance(DictationSession::kRetryDelays[static_cast<std::size_t>(attempt - 1)]);
        }
        // The run can end before its consumer has taken the last notice, so both are awaited
        // before the events are compared.
        runUntil([&] { return run->ended() && run->incomingFinished(); });
    }

    // What one run left behind: the exception of run(), null after a normal end, and its events in
    // order.
    struct Outcome {
        std::exception_ptr error;
        QStringList events;
    };

    // One dictation of one frame whose capture has closed already, against a new fake gateway following
    // `script`, run to its end.
    Outcome closedCaptureDictation(CallScript script) {
        // A new server and a new client for each call keep the rows of a table apart: no
        // connection or back-off carries over from the row before. The script is set before the
        // client can connect.
        fake = std::make_unique<FakeGateway>();
        fake->setDefaultScript(std::move(script));
        gateway = std::make_unique<GatewayClient>(configFor(fake->port()));
        testing::runTask(gateway->start());
        return closedCaptureDictation();
    }

    // One dictation of one frame whose capture has closed already, over the current gateway client.
    Outcome closedCaptureDictation() {
        // A pacer of its own, so that several dictations can run in one test while the fixture's
        // pacer stays untouched. With its capture closed from the start, a failure leads straight
        // to the give-up without retries or pauses.
        Pacer closed{25, 3000};
        closed.enqueue(testFrame(1));
        closed.closeCapture();
        DictationSession closedSession(*gateway, closed, dictationOptions(), clock);
        EngineRun closedRun(closedSession);
        // A run that gives up finishes `incoming`; one that ends normally leaves it open, and the consumer
        // then only has to take what was posted to it.
        driveUntil(clock, [&] {
            return closedRun.ended() && (closedRun.error() == nullptr || closedRun.incomingFinished());
        });
        // A normal end gives no signal to wait for, so this is a short stretch of real time in
        // which the event loop can deliver what is left.
        testing::runFor(20ms);
        return {closedRun.error(), closedRun.described()};
    }

    // Each test starts with a plaintext gateway already listening. Tests replace it to get another
    // script, TLS or an outage.
    std::unique_ptr<FakeGateway> fake = std::make_unique<FakeGateway>();
    ManualClock clock;
    Pacer pacer{25, 3000};
    std::unique_ptr<GatewayClient> gateway;
    std::unique_ptr<DictationSession> session;
    std::unique_ptr<EngineRun> run;
};

// The replies are tied to the start, to single frames and to the stop, which fixes the order of
// the events. The script mixes in what a client must put up with: a tool request, an empty
// response and unknown numbers.
TEST_F(DictationSessionTest, AFullDictationSendsItsAudioAndTurnsEveryResponseIntoEvents) {
    gateway::SpeechResponse toolRequest;
    toolRequest.mutable_tool_request()->set_tool_name("open_app");
    // Index 0 is the first call. The tool request and the empty response must yield no event, and
    // the two error replies must not end the call, since more replies follow the first and the run
    // ends without an exception.
    fake->setScript(
        0, CallScript()
               .onStart({eventReply(gateway::SESSION_STARTED, "ready")})
               .onFrame(2, {transcriptReply("hel", false, 3),
                            errorReply(gateway::AUTH_FAILED, "token expires soon")})
               .onFrame(3, {transcriptReply("hello wor", false, 0), eventReply(gateway::ENDPOINT_START),
                            eventReply(12, "from a newer gateway"), toolRequest, gateway::SpeechResponse()})
               .onStop({transcriptReply("hello world", true, 9), eventReply(gateway::ENDPOINT_END),
                        eventReply(gateway::LLM_PROCESSING), llmChunkReply("Hello", false, "Hello"),
                        llmChunkReply(" world.", true, "Hello world."), errorReply(9, "odd")}));
    for (std::uint64_t seq = 1; seq <= 4; ++seq) {
        pacer.enqueue(testFrame(seq));
    }
    startSession(configFor(fake->port()));
    // driveUntil moves the manual clock, which the pacer needs to release its frames. Closing the
    // capture after the fourth has arrived shows that all four were sent while it was open.
    driveUntil(clock, [&] { return calls().size() == 1 && calls()[0].frameSeqs().size() == 4; });
    pacer.closeCapture();
    driveUntil(clock, [&] { return run->ended(); });

    EXPECT_EQ(run->error(), nullptr);
    EXPECT_FALSE(run->incomingFinished());  // a normal end leaves the stream open
    // SESSION_STARTED yields two events, a final text drops its stability of 9, and the unknown
    // numbers 12 and 9 are kept as UNRECOGNIZED. Those two strings use the delimiter R"~( because
    // they contain a parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_THAT(run->described(),
                ElementsAre(R"(sessionStarted)", R"(event(type: "SESSION_STARTED", details: "ready"))",
                            R"(interim(text: "hel", stability: 3))",
                            R"(serverError(code: "authFailed", message: "token expires soon"))",
                            R"(interim(text: "hello wor", stability: 0))",
                            R"(event(type: "ENDPOINT_START", details: ""))",
                            R"~(event(type: "UNRECOGNIZED(12)", details: "from a newer gateway"))~",
                            R"(final(text: "hello world"))", R"(event(type: "ENDPOINT_END", details: ""))",
                            R"(event(type: "LLM_PROCESSING", details: ""))",
                            R"(llmChunk(text: "Hello", isFinal: false, fullText: "Hello"))",
                            R"(llmChunk(text: " world.", isFinal: true, fullText: "Hello world."))",
                            R"~(serverError(code: "UNRECOGNIZED(9)", message: "odd"))~"));

    ASSERT_EQ(calls().size(), 1u);
    // A copy, because calls() returns a temporary; `start` below refers into it.
    const CallRecord call = calls()[0];
    ASSERT_EQ(call.requests.size(), 6u);  // start, four frames, stop
    EXPECT_TRUE(call.requestsClosed);
    EXPECT_TRUE(call.authorization.empty());

    const gateway::StartRequest& start = call.requests[0].start();
    ASSERT_TRUE(call.requests[0].has_start());
    // The session id is a UUID in upper case, in groups of 8, 4, 4, 4 and 12 digits.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(QString::fromStdString(start.session_id()))
                    .hasMatch())
        << start.session_id();
    // Exactly these fields reach the wire: the options, the audio format and the session id.
    gateway::StartRequest expected;
    // The id is new for each call, so it is taken from the request itself; its form has been
    // checked above.
    expected.set_session_id(start.session_id());
    expected.set_language_code("en-US");
    expected.mutable_audio_format()->set_encoding(gateway::LINEAR16);
    expected.mutable_audio_format()->set_sample_rate_hz(16000);
    expected.mutable_audio_format()->set_channels(1);
    expected.set_interim_results(true);
    expected.set_llm_mode("MY_STYLE");
    expected.set_target_language("de");
    expected.add_dictionary_words("Pelm");
    expected.add_dictionary_words("");
    expected.add_dictionary_words("gRPC");
    // Comparing the bytes also catches a field that was set but is not listed here, which checks
    // of single fields would miss.
    EXPECT_EQ(start.SerializeAsString(), expected.SerializeAsString());

    for (std::uint64_t seq = 1; seq <= 4; ++seq) {
        SCOPED_TRACE(seq);
        // The start request sits at index 0, so frame `seq` is found at index `seq`.
        const gateway::AudioRequest& request = call.requests[seq];
        ASSERT_TRUE(request.has_audio());
        EXPECT_EQ(request.audio().seq(), seq);
        // Audio time counts from the first frame in steps of 25 ms: frame 1 is at 0 and frame 4 at
        // 75.
        EXPECT_EQ(request.audio().audio_time_ms(), static_cast<std::int64_t>(25 * (seq - 1)));
        EXPECT_EQ(request.audio().audio(), testFrame(seq).pcm().toStdString());
    }
    EXPECT_TRUE(call.requests[5].has_stop());
    // The stop message has no fields of its own, so just its tag and a zero length are sent. The
    // explicit length of 2 keeps the zero byte, at which a string built from the literal alone
    // would end.
    EXPECT_EQ(call.requests[5].SerializeAsString(), std::string("\x1A\x00", 2));
}

TEST_F(DictationSessionTest, TheWandSendsItsContextAndModeAndTheFixedTokenTravelsToLoopback) {
    // The seventh value turns on the wand mode and the last is its context; the test reads both
    // back from the start request. There is no target language and there are no dictionary words.
    DictationSession::Options wand{QStringLiteral("en-US"),
                                   true,
                                   QStringLiteral("WAND"),
                                   QString(),
                                   {},
                                   false,
                                   true,
                                   QStringLiteral("the selected text")};
    GatewayClient::Config config = configFor(fake->port());
    // The connection is plaintext, and the token is expected to be sent all the same because the
    // host is loopback.
    config.idToken = QStringLiteral("developer-token");
    // No frame was queued, so this dictation has no audio to send and can end by itself.
    pacer.closeCapture();
    startSession(config, wand);
    driveUntil(clock, [&] { return run->ended(); });

    const std::vector<CallRecord> records = calls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0].authorization, ElementsAre("Bearer developer-token"));
    const gateway::StartRequest& start = records[0].requests.at(0).start();
    EXPECT_EQ(start.llm_mode(), "WAND");
    EXPECT_TRUE(start.is_wand_mode());
    EXPECT_EQ(start.wand_context(), "the selected text");
    EXPECT_EQ(start.dictionary_words_size(), 0);
}

TEST_F(DictationSessionTest, FourFailuresWhileCapturingAreRetriedThreeTimesThenGivenUp) {
    testing::LogCapture log;
    // Every call fails once its first frame has arrived.
    fake->setDefaultScript(
        CallScript().onFrame(1, {}, grpc::Status(grpc::StatusCode::UNAVAILABLE, "restarting")));
    // One frame for each call: this one for the first, and one queued in each pause for the next.
    pacer.enqueue(testFrame(1));
    startSession(configFor(fake->port()));

    // runUntil leaves the clock alone, so time moves just by the steps below. When attempt n has
    // failed, exactly n calls have been made.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        runUntil([&] { return run->count(reconnecting(attempt)) == 1; });
        EXPECT_EQ(fake->callCount(), static_cast<std::size_t>(attempt));
        pacer.enqueue(testFrame(static_cast<std::uint64_t>(attempt + 1)));  // captured during the pause
        const auto pause = DictationSession::kRetryDelays[static_cast<std::size_t>(attempt - 1)];
        // Stops 1 ms short of the pause, as 99 ms of 0.1 seconds, and gives the event loop 50 ms
        // of real time to show a call that comes too early. The last millisecond then has to bring
        // the next call.
        clock.advance(pause - 1ms);
        runFor(50ms);
        EXPECT_EQ(fake->callCount(), static_cast<std::size_t>(attempt))
            << "the next attempt came before its pause";
        clock.advance(1ms);
        runUntil([&] { return fake->callCount() == static_cast<std::size_t>(attempt + 1); });
    }
    runUntil([&] { return run->ended() && run->incomingFinished(); });

    EXPECT_THAT(run->described(), ElementsAre(reconnecting(1), reconnecting(2), reconnecting(3), kGaveUp));
    EXPECT_TRUE(run->incomingFinished());
    const auto error = errorOf<GatewayCallError>(run->error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), static_cast<int>(grpc::StatusCode::UNAVAILABLE));

    const std::vector<CallRecord> records = calls();
    ASSERT_EQ(records.size(), 4u);
    std::set<std::string> sessionIds;
    // Index 0 is the first call and carries frame 1, index 3 carries frame 4. A frame that went
    // out with a failed call is not sent again.
    for (std::size_t index = 0; index < records.size(); ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(records[index].requests.at(0).has_start());
        sessionIds.insert(records[index].requests[0].start().session_id());
        // Each call carries the frame captured before it, the ones of the pauses included.
        EXPECT_THAT(records[index].frameSeqs(), ElementsAre(index + 1));
    }
    // Each attempt opens a session of its own, so no id appears twice.
    EXPECT_EQ(sessionIds.size(), 4u);
    EXPECT_TRUE(log.contains("com.pelm.mac.DictationSession", "session error (attempt 1): "));
    EXPECT_TRUE(log.contains("com.pelm.mac.DictationSession", "; retrying in 0.1 seconds"));
    EXPECT_TRUE(log.contains("com.pelm.mac.DictationSession", "; retrying in 1.0 seconds"));
    // The log counts retries, not attempts: three retries make the four calls seen above.
    EXPECT_TRUE(log.contains("com.pelm.mac.DictationSession", "session failed after 3 retries: "));
}

TEST_F(DictationSessionTest, AFailureAfterTheCaptureHasClosedIsNotRetried) {
    fake->setDefaultScript(CallScript().onStop(
        {transcriptReply("almost", false)}, grpc::Status(grpc::StatusCode::INTERNAL, "transcriber crashed")));
    pacer.enqueue(testFrame(1));
    pacer.enqueue(testFrame(2));
    // With the capture closed there is no live dictation to keep going, so the INTERNAL status
    // after the stop ends the run at once. The interim text has been delivered by then and does
    // not hold back the notice.
    pacer.closeCapture();
    startSession(configFor(fake->port()));
    driveUntil(clock, [&] { return run->ended(); });

    EXPECT_THAT(run->described(), ElementsAre(R"(interim(text: "almost", stability: 0))", kGaveUpFailed));
    EXPECT_TRUE(run->incomingFinished());
    EXPECT_TRUE(errorOf<GatewayCallError>(run->error()).has_value());
    EXPECT_EQ(fake->callCount(), 1u);
    EXPECT_THAT(calls()[0].frameSeqs(), ElementsAre(1u, 2u));
}

TEST_F(DictationSessionTest, AClientThatIsNotStartedRetriesAndGivesUp) {
    // Without start() an attempt fails inside the client. The session still treats this like a
    // gateway it cannot reach: the same retries and pauses, and the same notice at the end.
    startSession(configFor(fake->port()), dictationOptions(), /*startGateway=*/false);
    retryUntilGivenUp();

    EXPECT_THAT(run->described(), ElementsAre(reconnecting(1), reconnecting(2), reconnecting(3), kGaveUp));
    const auto error = errorOf<GatewayError>(run->error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, GatewayError::notStarted());
}

TEST_F(DictationSessionTest, AGatewayThatNeverEndsTheCallIsCutOffAfterTheBoundedWait) {
    fake->setDefaultScript(CallScript().neverEnd());
    GatewayClient::Config config = configFor(fake->port());
    // Replaces the hour of configFor, so that this limit can be reached in two steps of the manual
    // clock.
    config.replyTimeoutAfterStop = 5s;
    pacer.enqueue(testFrame(1));
    pacer.closeCapture();
    startSession(config);
    // The stop request has gone out; the one alarm left is the bounded wait.
    runUntil([&] { return calls().size() == 1 && calls()[0].requestsClosed && clock.pendingAlarms() == 1; });

    // At 4999 ms the session must still be waiting; the next millisecond completes the 5 seconds
    // and ends the run.
    clock.advance(5s - 1ms);
    runFor(50ms);
    EXPECT_FALSE(run->ended());
    clock.advance(1ms);
    runUntil([&] { return run->ended() && run->incomingFinished(); });

    const auto error = errorOf<GatewayError>(run->error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GatewayError::Kind::timeout);
    EXPECT_THAT(run->described(), ElementsAre(kGaveUpTooSlow));
    // Giving up also has to cancel the call, so the gateway sees its end and is not left holding
    // it open.
    runUntil([&] { return calls()[0].cancelled; });
}

TEST_F(DictationSessionTest, AServerThatNeverAnswersTheConnectionHitsTheConnectDeadline) {
    // Accepts TCP connections and never says a word of HTTP/2.
    QTcpServer silent;
    // The system completes the TCP handshake for a listening socket even though nobody takes the
    // connection. The client therefore gets through and then waits for an HTTP/2 answer.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    GatewayClient::Config config = configFor(silent.serverPort());
    // Runs out in real time, since the manual clock is not moved in this test.
    config.connectTimeout = 300ms;
    pacer.enqueue(testFrame(1));
    pacer.closeCapture();
    startSession(config);
    runUntil([&] { return run->ended() && run->incomingFinished(); });

    const auto error = errorOf<GatewayError>(run->error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GatewayError::Kind::timeout);
    EXPECT_THAT(run->described(), ElementsAre(kGaveUpTooSlow));
}

TEST_F(DictationSessionTest, AResponseThatCannotBeDecodedFailsTheCallAndTheRetrySendsTheRestOfTheAudio) {
    testing::LogCapture log;
    // The first call gets a reply whose length runs past its end as soon as its first frame arrives.
    fake->setScript(0, CallScript().onFrame(1, {testing::Reply::raw("\x0a\x05\x12\x01")}));
    // Index 1 is the retry, which answers its stop with the final text.
    fake->setScript(1, CallScript().onStop({transcriptReply("hello world", true)}));
    pacer.enqueue(testFrame(1));
    startSession(configFor(fake->port()));
    // The clock stands still from here, so the second call cannot start before the pause is passed
    // below. Frame 2 and the end of the capture therefore both fall into the pause.
    runUntil([&] { return run->count(reconnecting(1)) == 1; });
    runUntil([&] { return calls()[0].cancelled; });  // the client ended the garbled call itself
    pacer.enqueue(testFrame(2));
    // Closing the capture now does not cancel the retry already announced: the session still makes
    // its second call and ends normally.
    pacer.closeCapture();
    clock.advance(DictationSession::kRetryDelays[0]);
    driveUntil(clock, [&] { return run->ended(); });

    EXPECT_EQ(run->error(), nullptr);
    EXPECT_THAT(run->described(), ElementsAre(reconnecting(1), R"(final(text: "hello world"))"));
    ASSERT_EQ(calls().size(), 2u);
    // Frame 1 went out with the garbled call and is not repeated, so the retry carries frame 2
    // alone.
    EXPECT_THAT(calls()[0].frameSeqs(), ElementsAre(1u));
    EXPECT_THAT(calls()[1].frameSeqs(), ElementsAre(2u));
    EXPECT_TRUE(calls()[1].requestsClosed);
    EXPECT_TRUE(log.contains("com.pelm.mac.DictationSession", "INVALID_ARGUMENT"));
}

TEST_F(DictationSessionTest, EveryKindOfUndecodableResponseFailsTheCallWithInvalidArgument) {
    // Each row breaks the encoding in another way. The lengths are given because "invalid tag" is
    // a single zero byte: without its length it would become an empty string, and an empty
    // response is valid and ignored.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"ends inside a length", std::string("\x0a", 1)},
        {"length past the end", std::string("\x0a\x05\x12\x01", 4)},
        {"ends inside a value", std::string("\x0a\x01\x08", 3)},
        {"invalid tag", std::string("\x00", 1)},
        {"text not UTF-8", std::string("\x0a\x03\x12\x01\xff", 5)},
    };
    for (const auto& garbled : cases) {
        SCOPED_TRACE(garbled.what);
        // The capture has closed already, so the failure shows as one notice without retries
        // before it.
        const Outcome outcome =
            closedCaptureDictation(CallScript().onStart({testing::Reply::raw(garbled.bytes)}));
        const auto error = errorOf<GatewayCallError>(outcome.error);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->statusCode(), static_cast<int>(grpc::StatusCode::INVALID_ARGUMENT));
        EXPECT_THAT(outcome.events, ElementsAre(kGaveUpFailed));
    }
}

TEST_F(DictationSessionTest, TheGiveUpNoticeFollowsTheFailureAndNeverHidesWhatTheUserWasToldAlready) {
    using grpc::StatusCode;
    // Worded differently from the session's own sign-in notice, though the code is the same, so
    // the test can tell which of the two was delivered.
    const QString gatewaysAuthError =
        R"(serverError(code: "authFailed", message: "Sign in again to keep dictating"))";
    // Without a final text or an error from the gateway, the status of the call picks the notice;
    // an interim text does not change that. Otherwise no notice is added: UNAUTHENTICATED alone
    // gives the session's sign-in text, but after the gateway's own authFailed just that one is
    // seen.
    const struct {
        const char* what;
        CallScript::Replies replies;
        grpc::Status end;
        std::vector<QString> events;
    } cases[] = {
        {"unreachable", {}, grpc::Status(StatusCode::UNAVAILABLE, "down"), {kGaveUp}},
        {"sign-in refused",
         {},
         grpc::Status(StatusCode::UNAUTHENTICATED, "expired"),
         {R"(serverError(code: "authFailed", message: "The speech gateway did not accept your sign-in. Sign in again."))"}},
        {"too busy",
         {},
         grpc::Status(StatusCode::RESOURCE_EXHAUSTED, "quota"),
         {R"(serverError(code: "rateLimited", message: "The speech gateway is busy. Try again in a moment."))"}},
        {"deadline", {}, grpc::Status(StatusCode::DEADLINE_EXCEEDED, "late"), {kGaveUpTooSlow}},
        {"server failure after an interim text",
         {transcriptReply("hel", false)},
         grpc::Status(StatusCode::INTERNAL, "crashed"),
         {R"(interim(text: "hel", stability: 0))", kGaveUpFailed}},
        {"the gateway's own error",
         {errorReply(gateway::AUTH_FAILED, "Sign in again to keep dictating")},
         grpc::Status(StatusCode::UNAUTHENTICATED, "expired"),
         {gatewaysAuthError}},
        {"a final text delivered",
         {transcriptReply("hello", true)},
         grpc::Status(StatusCode::INTERNAL, "crashed after the text"),
         {R"(final(text: "hello"))"}},
        {"a final language-model text delivered",
         {llmChunkReply("Hello.", true, "Hello.")},
         grpc::Status(StatusCode::UNAVAILABLE, "gone"),
         {R"(llmChunk(text: "Hello.", isFinal: true, fullText: "Hello."))"}},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        // The replies go out on the stop, ahead of the status, so the session has passed them on
        // before the call fails.
        const Outcome outcome = closedCaptureDictation(CallScript().onStop(failure.replies, failure.end));
        // The failure is still reported to the caller of run(), even in the rows where no notice
        // is shown.
        EXPECT_NE(outcome.error, nullptr);
        EXPECT_THAT(outcome.events, ElementsAreArray(failure.events));
    }
}

TEST_F(DictationSessionTest, AGatewayThatRefusesConnectionsFailsEachAttemptWithoutWaitingForTheDeadline) {
    QTcpServer closed;
    // Listening and closing again gives a port that was just free, so connections to it are
    // refused right away.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    GatewayClient::Config config = configFor(refusingPort);
    config.connectTimeout = 1h;  // an attempt that waited for it would never end within the test
    pacer.enqueue(testFrame(1));
    startSession(config);
    // Moves the clock by the three retry pauses and nothing more, so each attempt has to end
    // through the refusal itself.
    retryUntilGivenUp();

    EXPECT_THAT(run->described(), ElementsAre(reconnecting(1), reconnecting(2), reconnecting(3), kGaveUp));
    const auto error = errorOf<GatewayCallError>(run->error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), static_cast<int>(grpc::StatusCode::UNAVAILABLE));
    EXPECT_TRUE(calls().empty());
    // An attempt takes audio from the pacer after it has a connection, so the frame was still
    // there for a later attempt.
    EXPECT_EQ(pacer.stats().framesEmitted, 0u);  // the frame was never sent
}

TEST_F(DictationSessionTest, TheFirstDictationAfterAnOutageConnectsAsSoonAsTheGatewayIsBack) {
    // Kept so that the second gateway can listen on the same port, which is where the client goes
    // on connecting.
    const int port = fake->port();
    fake->setDefaultScript(CallScript().onStop({transcriptReply("before", true)}));
    gateway = std::make_unique<GatewayClient>(configFor(port));
    testing::runTask(gateway->start());
    // A complete dictation first, so that the outage hits a channel that has been connected.
    ASSERT_THAT(closedCaptureDictation().events, ElementsAre(R"(final(text: "before"))"));

    fake.reset();
    // Waits until the channel has noticed the loss. Asking for the state with `false` just looks
    // and does not start a connection, which would disturb the state under test.
    runUntil([&] { return gateway->client()->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_READY; });
    // The form without a script keeps the current client, so its channel carries the failed
    // connection over to the next dictation.
    EXPECT_THAT(closedCaptureDictation().events, ElementsAre(kGaveUp));
    // The failed connection has put the channel behind its reconnect back-off (a second at least).
    ASSERT_EQ(gateway->client()->GetState(/*try_to_connect=*/false), GRPC_CHANNEL_TRANSIENT_FAILURE);

    // The same port and the same client, with no wait in between: the next dictation has to
    // connect in spite of the back-off that the channel is in.
    fake = std::make_unique<FakeGateway>(std::nullopt, port);
    fake->setDefaultScript(CallScript().onStop({transcriptReply("after", true)}));
    const Outcome afterTheOutage = closedCaptureDictation();
    // The capture of this dictation had closed already, so no retry can have covered up a failed
    // first attempt.
    EXPECT_EQ(afterTheOutage.error, nullptr);
    EXPECT_THAT(afterTheOutage.events, ElementsAre(R"(final(text: "after"))"));
    EXPECT_EQ(fake->callCount(), 1u);
}

class DictationSessionTlsTest : public DictationSessionTest {
protected:
    // A fake gateway whose certificate, made now by a test CA, names `names`.
    void serveTls(const std::vector<std::string>& names) {
        // Kept in the fixture because tlsConfig() needs the authority of the same set. Call this
        // before tlsConfig(), which also reads the port of the new gateway.
        certificates = testing::makeTestCertificates(names);
        fake = std::make_unique<FakeGateway>(
            FakeGateway::Tls{certificates.serverChainPem, certificates.serverPrivateKeyPem});
    }

    GatewayClient::Config tlsConfig() const {
        GatewayClient::Config config = configFor(fake->port());
        config.useTLS = true;
        // The test CA is in no system store, so the client has to be given it as a root to accept
        // the certificate.
        config.trustedRootsPem = certificates.authorityPem;
        return config;
    }

    testing::TestCertificates certificates;
};

TEST_F(DictationSessionTlsTest, ADictationWorksOverTlsWithATestAuthority) {
    serveTls({"IP:127.0.0.1", "DNS:localhost"});
    fake->setDefaultScript(CallScript().onStop({transcriptReply("over TLS", true)}));
    GatewayClient::Config config = tlsConfig();
    config.idToken = QStringLiteral("developer-token");
    pacer.enqueue(testFrame(1));
    pacer.closeCapture();
    startSession(config);
    driveUntil(clock, [&] { return run->ended(); });

    EXPECT_EQ(run->error(), nullptr);
    EXPECT_THAT(run->described(), ElementsAre(R"(final(text: "over TLS"))"));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_THAT(calls()[0].authorization, ElementsAre("Bearer developer-token"));
    EXPECT_THAT(calls()[0].frameSeqs(), ElementsAre(1u));
}

TEST_F(DictationSessionTlsTest, ACertificateForAnotherHostIsRefused) {
    // The certificate comes from the CA that the client trusts, so the name is the one thing wrong
    // with it.
    serveTls({"DNS:gateway.pelm.example"});
    GatewayClient::Config config = tlsConfig();
    // A short limit in real time, should the client go on trying. The notice expected is still the
    // one for an unreachable gateway, not the one for a slow answer.
    config.connectTimeout = 500ms;
    pacer.closeCapture();
    startSession(config);
    runUntil([&] { return run->ended() && run->incomingFinished(); });

    EXPECT_NE(run->error(), nullptr);
    EXPECT_THAT(run->described(), ElementsAre(kGaveUp));
    // The handshake fails before any call is made, so neither a start request nor audio reaches
    // the gateway.
    EXPECT_EQ(fake->callCount(), 0u);
}

TEST_F(DictationSessionTlsTest, TlsAgainstAPlaintextGatewayNeverConnects) {
    // Uses the plaintext gateway that the fixture starts with; just the client is set to TLS.
    GatewayClient::Config config = configFor(fake->port());
    config.useTLS = true;
    // The roots are a real authority, though no server uses it here, so the failure comes from the
    // missing TLS on the other side and not from unusable roots.
    config.trustedRootsPem = testing::makeTestCertificates({"IP:127.0.0.1"}).authorityPem;
    config.connectTimeout = 500ms;
    pacer.closeCapture();
    startSession(config);
    runUntil([&] { return run->ended() && run->incomingFinished(); });

    EXPECT_THAT(run->described(), ElementsAre(kGaveUp));
    // No call arrives, which shows that the client did not fall back to plaintext.
    EXPECT_EQ(fake->callCount(), 0u);
}

}  // namespace
}  // namespace pelm
