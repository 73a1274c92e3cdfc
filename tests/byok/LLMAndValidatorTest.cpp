// The language-model clients and the key checks against local servers playing each provider: the request
// on the wire, replies, error statuses, a body cut short, the time limit, refused handshakes (which the
// ElevenLabs dictation client words as its key check does).
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "LocalProviderServers.h"
#include "byok/BYOKLLMClient.h"
#include "byok/BYOKLLMError.h"
#include "byok/BYOKValidator.h"
#include "byok/ElevenLabsSTTClient.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HandshakeRefuser;
using testing::LocalWsServer;
using testing::runTask;
using testing::runUntil;
using testing::ScriptedHttpServer;
using Result = BYOKValidator::Result;

// Turns a completion into one string that can be compared, with errors under their own prefix. The
// client is held by reference, so it has to outlive the task.
QCoro::Task<QString> outcomeOf(BYOKLLMClient& client) {
    try {
        QString text = co_await client.complete(QStringLiteral("sys"), QStringLiteral("user"));
        co_return QStringLiteral("text:") + text;
    } catch (const BYOKLLMError& error) {
        co_return QStringLiteral("error:") + error.description();
    }
}

class LocalProviders : public ::testing::Test {
protected:
    // The members are already constructed when this body runs, so both servers have their
    // addresses. The three chat bases are strings that carry a path prefix, to which the client
    // adds the rest: /api/v1 becomes /api/v1/chat/completions. The HTTP providers share one
    // server, and tests tell them apart by path and headers.
    LocalProviders() {
        const QString base = http.base().toString();
        endpoints.openAIBase = base + QStringLiteral("/v1");
        endpoints.xAIBase = base + QStringLiteral("/v1");
        endpoints.openRouterBase = base + QStringLiteral("/api/v1");
        endpoints.anthropicAPI = http.base();
        endpoints.deepgramAPI = http.base();
        endpoints.cartesiaAPI = http.base();
        endpoints.elevenLabsRealtime = ws.base();
    }
    // Runs the event loop until the answer is read, so a test scripts the server's response before
    // calling this. The client is a local that lives until runTask() has returned.
    QString complete(BYOKLLMProvider provider) {
        auto client = BYOKLLMFactory::make(provider, QStringLiteral("m"), QStringLiteral("sk-1"),
                                           providerHttp, endpoints);
        return runTask(outcomeOf(*client));
    }

    // Declared before providerHttp, which is constructed from it. Tests move this clock by hand to
    // reach a time limit without waiting for it.
    ManualClock clock;
    ProviderHttp providerHttp{clock};
    ScriptedHttpServer http;
    LocalWsServer ws;
    BYOKEndpoints endpoints;

    // Made on use, so that it sees the endpoints as the test has set them.
    struct {
        // Points back to the fixture, so each call reads the current endpoints and not a copy
        // taken at construction.
        LocalProviders* fixture;
        template <typename Provider>
        QCoro::Task<Result> validateSTT(Provider provider, QString model, QString key) {
            // A local of the coroutine, so it lives in the coroutine's frame until the awaited
            // check ends, even when the caller keeps the task and drives the loop itself.
            BYOKValidator validator(fixture->providerHttp, fixture->endpoints);
            co_return co_await validator.validateSTT(provider, std::move(model), std::move(key));
        }
        QCoro::Task<Result> validateLLM(BYOKLLMProvider provider, QString model, QString key) {
            BYOKValidator validator(fixture->providerHttp, fixture->endpoints);
            co_return co_await validator.validateLLM(provider, std::move(model), std::move(key));
        }
    } validator{this};
};

TEST_F(LocalProviders, ChatCompletionsRoundTrip) {
    http.respond(200, R"({"choices":[{"message":{"content":"  Hello.\n"},"finish_reason":"stop"}]})");
    EXPECT_EQ(complete(BYOKLLMProvider::openrouter), QStringLiteral("text:Hello."));
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(http.requests().size(), 1u);
    const auto& request = http.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/chat/completions");
    // The server's header map is keyed in lower case, whatever case the client sent; at() throws
    // if the header is missing.
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-1");
    EXPECT_EQ(request.headers.at("x-title"), "Pelm");
    // Index 1 is the user's message, as the system prompt comes first.
    EXPECT_EQ(json::parse(request.body.toStdString())["messages"][1]["content"], "user");
}

TEST_F(LocalProviders, AnthropicRoundTrip) {
    http.respond(200, R"({"content":[{"type":"text","text":"Hi "},{"type":"text","text":"there"}]})");
    EXPECT_EQ(complete(BYOKLLMProvider::anthropic), QStringLiteral("text:Hi there"));
    EXPECT_EQ(http.requests()[0].path, "/v1/messages");
    EXPECT_EQ(http.requests()[0].headers.at("x-api-key"), "sk-1");
}

TEST_F(LocalProviders, ErrorsOnTheWire) {
    // With 401 the body is left out of the error text; with 503 below it is quoted after the
    // status.
    http.respond(401, R"({"error":"no"})");
    EXPECT_EQ(complete(BYOKLLMProvider::openai), QStringLiteral("error:Key rejected (401)"));
    http.respond(503, "busy");
    EXPECT_EQ(complete(BYOKLLMProvider::grok), QStringLiteral("error:Provider error 503: busy"));
    // A body cut short by the connection is never taken as a reply.
    http.respondRaw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
        R"({"choices":[{"message":{"content":"Half a sen)");
    // The header promises 200 bytes and far fewer arrive, so this is a network error, not a
    // malformed reply, although the status was 200. Only the prefix is compared; the full text is
    // printed on failure.
    const QString cut = complete(BYOKLLMProvider::openai);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("error:Network error: "))) << cut.toStdString();
}

TEST_F(LocalProviders, ARequestWithoutAnAnswerTimesOutOnTheClock) {
    auto client = BYOKLLMFactory::make(BYOKLLMProvider::openai, QStringLiteral("m"), QStringLiteral("k"),
                                       providerHttp, endpoints);
    // A QCoro task starts running at the call, so the request goes out while the test keeps
    // control. No response is scripted, which leaves it pending.
    auto task = outcomeOf(*client);
    // The clock may move only once the request has arrived; advanced earlier, the jump could pass
    // before the time limit had begun to count.
    runUntil([&] { return http.requests().size() == 1; });
    clock.advance(60s);
    EXPECT_EQ(runTask(std::move(task)), QStringLiteral("error:Network error: The request timed out."));
}

TEST_F(LocalProviders, KeysGoOnlyOverTLSOrToThisComputer) {
    // Plain HTTP to an address from the range reserved for documentation. The refusal comes from
    // the client itself, so the test needs no host there, while the other tests use plain HTTP to
    // this computer and are let through.
    endpoints.openAIBase = QStringLiteral("http://192.0.2.1/v1");
    EXPECT_EQ(complete(BYOKLLMProvider::openai),
              QStringLiteral("error:Network error: refused to send a key to an address without TLS"));
}

TEST_F(LocalProviders, ProbesMapStatusesToReasons) {
    // A blank key and one with a line break inside are turned down locally; the check on
    // requests() below confirms that neither reached the server.
    EXPECT_EQ(runTask(validator.validateSTT(BYOKSTTProvider::deepgram, {}, QStringLiteral("  "))),
              Result::invalid(QStringLiteral("Enter a key")));
    EXPECT_EQ(runTask(validator.validateLLM(BYOKLLMProvider::openai, {}, QStringLiteral("a\nb"))),
              Result::invalid(QStringLiteral("The key contains control characters")));
    EXPECT_TRUE(http.requests().empty());

    http.respond(401, "");
    // The key is trimmed before use: " dg " is sent as "Token dg".
    EXPECT_EQ(runTask(validator.validateSTT(BYOKSTTProvider::deepgram, {}, QStringLiteral(" dg "))),
              Result::invalid(QStringLiteral("Deepgram rejected the API key (HTTP 401)")));
    EXPECT_EQ(http.requests().back().path, "/v1/projects");
    EXPECT_EQ(http.requests().back().headers.at("authorization"), "Token dg");

    // When the error body is JSON with an error message, that message follows the status. With the
    // empty body further down, the reason ends at the status.
    http.respond(500, R"({"error":{"message":"boom"}})");
    EXPECT_EQ(runTask(validator.validateSTT(BYOKSTTProvider::cartesia, {}, QStringLiteral("c"))),
              Result::invalid(QStringLiteral("Cartesia error HTTP 500: boom")));
    EXPECT_EQ(http.requests().back().path, "/voices");
    EXPECT_EQ(http.requests().back().headers.at("cartesia-version"), "2026-03-01");
    http.respond(500, "");
    EXPECT_EQ(runTask(validator.validateSTT(BYOKSTTProvider::cartesia, {}, QStringLiteral("c"))),
              Result::invalid(QStringLiteral("Cartesia error HTTP 500")));
    // An empty list is enough: the check asks whether the key is accepted, not whether the account
    // has any voices.
    http.respond(200, "[]");
    EXPECT_EQ(runTask(validator.validateSTT(BYOKSTTProvider::cartesia, {}, QStringLiteral("c"))),
              Result::ok());
}

TEST_F(LocalProviders, LanguageModelCheck) {
    // The model check sends a real, short completion, so its failures carry the wording of the
    // language-model errors, without a provider name.
    http.respond(429, "");
    EXPECT_EQ(
        runTask(validator.validateLLM(BYOKLLMProvider::openai, QStringLiteral("m"), QStringLiteral("k"))),
        Result::invalid(QStringLiteral("Rate limited / quota exceeded")));
    // The instruction is the first message, so no system message goes ahead of it.
    EXPECT_EQ(json::parse(http.requests().back().body.toStdString())["messages"][0]["content"],
              "Reply with OK.");
    // The model need not obey: "Sure" passes as well as "OK" would. The answer only has to contain
    // something, and the single space further down counts as empty.
    http.respond(200, R"({"choices":[{"message":{"content":"Sure"}}]})");
    EXPECT_EQ(
        runTask(validator.validateLLM(BYOKLLMProvider::openai, QStringLiteral("m"), QStringLiteral("k"))),
        Result::ok());
    http.respond(200, R"({"choices":[{"message":{"content":" "}}]})");
    EXPECT_EQ(
        runTask(validator.validateLLM(BYOKLLMProvider::openai, QStringLiteral("m"), QStringLiteral("k"))),
        Result::invalid(QStringLiteral("Empty response from provider")));
}

TEST_F(LocalProviders, ElevenLabsCheckReadsTheFirstMessage) {
    // The model is trimmed like the key, so a single space counts as none and gets a reason of its
    // own.
    EXPECT_EQ(
        runTask(validator.validateSTT(BYOKSTTProvider::elevenlabs, QStringLiteral(" "), QStringLiteral("k"))),
        Result::invalid(QStringLiteral("Enter an ElevenLabs realtime model")));
    // The first message decides. A session start passes, an error is quoted, an unknown type is
    // named in the reason, and text that is not JSON gets a fixed reason.
    const std::vector<std::pair<const char*, Result>> cases{
        {R"({"message_type":"session_started"})", Result::ok()},
        {R"({"message_type":"auth_error","error":"bad key"})",
         Result::invalid(QStringLiteral("ElevenLabs realtime setup failed: bad key"))},
        {R"({"message_type":"x"})",
         Result::invalid(QStringLiteral("ElevenLabs realtime setup failed: unexpected response: x"))},
        {"hello", Result::invalid(QStringLiteral("ElevenLabs returned an invalid realtime response"))},
    };
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(message);
        // A new server for each row, so that the handshake and the close code read below belong to
        // this row's connection. Its address has to be in endpoints before the validator is built
        // from them.
        LocalWsServer server;
        endpoints.elevenLabsRealtime = server.base();
        BYOKValidator check(providerHttp, endpoints);
        auto task =
            check.validateSTT(BYOKSTTProvider::elevenlabs, QStringLiteral(" scribe "), QStringLiteral("xi"));
        // The handshake can be read, and the message sent, only once the connection stands.
        runUntil([&] { return server.connected(); });
        // " scribe " arrives trimmed. The comparison covers the whole query, so the order of the
        // parameters counts too.
        EXPECT_EQ(server.handshake().url().query(QUrl::FullyEncoded),
                  QStringLiteral("model_id=scribe&audio_format=pcm_16000&commit_strategy=manual"));
        EXPECT_EQ(server.handshake().rawHeader("xi-api-key"), "xi");
        server.sendText(QString::fromUtf8(message));
        EXPECT_EQ(runTask(std::move(task)), expected);
        // The result can be ready before the server has seen the close, so the loop runs on until
        // the code arrives. It is 1000, a normal closure, for the rejected rows as well.
        runUntil([&] { return server.closeCode().has_value(); });
        EXPECT_EQ(server.closeCode(), 1000);
    }
}

TEST_F(LocalProviders, ElevenLabsCheckTimesOutAndClosesNormally) {
    // The server accepts the connection but sends nothing, so the check is left waiting for its
    // first message.
    auto task = validator.validateSTT(BYOKSTTProvider::elevenlabs, QStringLiteral("m"), QStringLiteral("k"));
    runUntil([&] { return ws.connected(); });
    // Advanced only after the connection stands. The limit therefore covers the wait for the first
    // message too, although the reason speaks of the connection.
    clock.advance(8s);
    EXPECT_EQ(runTask(std::move(task)),
              Result::invalid(
                  QStringLiteral("ElevenLabs realtime connection failed: Realtime connection timed out")));
    runUntil([&] { return ws.closeCode().has_value(); });
    EXPECT_EQ(ws.closeCode(), 1000);
}

// Wraps the wait for the next event in a task that runTask() can drive. The client is held by
// reference and has to stay alive until the task ends.
QCoro::Task<std::optional<STTStreamEvent>> firstEvent(STTStreamClient& client) {
    auto event = co_await client.events().next();
    co_return event;
}

// The key check and the dictation's client word a refused handshake alike.
TEST_F(LocalProviders, ElevenLabsCheckAndClientMapARefusedHandshake) {
    // Four statuses have a wording of their own; 500 shows the general one, which only names the
    // status.
    const std::vector<std::pair<int, QString>> cases{
        {401, QStringLiteral("ElevenLabs rejected the API key (HTTP 401)")},
        {403, QStringLiteral("ElevenLabs key lacks Speech-to-Text permission (HTTP 403)")},
        {404, QStringLiteral("ElevenLabs rejected the selected realtime model (HTTP 404)")},
        {429, QStringLiteral("ElevenLabs rate limit or quota exceeded (HTTP 429)")},
        {500, QStringLiteral("ElevenLabs realtime connection failed (HTTP 500)")},
    };
    for (const auto& [status, reason] : cases) {
        SCOPED_TRACE(status);
        // One refuser serves both connections of a row: the key check reaches it through
        // endpoints, the dictation client through its STTConnection.
        HandshakeRefuser refuser(status);
        endpoints.elevenLabsRealtime = refuser.base();
        BYOKValidator check(providerHttp, endpoints);
        EXPECT_EQ(
            runTask(check.validateSTT(BYOKSTTProvider::elevenlabs, QStringLiteral("m"), QStringLiteral("k"))),
            Result::invalid(reason));

        ElevenLabsSTTClient client(STTConnection{clock, refuser.base()}, QStringLiteral("k"),
                                   QStringLiteral("m"), QStringLiteral("en"));
        // Has to come before the wait for an event. The client reports the refusal as the first
        // event of its stream, where the check returns a result; comparing both with the same
        // string keeps the two wordings from drifting apart.
        client.start();
        EXPECT_EQ(runTask(firstEvent(client)), STTStreamEvent::failed(reason));
    }
}

}  // namespace
}  // namespace pelm
