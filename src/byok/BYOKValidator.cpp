/*
 * Checks a key by making one small real exchange with the provider and turning the outcome into a
 * Result. Both public calls trim the key and refuse an unusable one before anything goes out. Two
 * speech providers are then probed with a plain HTTP request, ElevenLabs by opening its realtime
 * socket and waiting for the first message, and language models by a tiny completion through the
 * regular client.
 */
#include "byok/BYOKValidator.h"

#include <chrono>
#include <ostream>

#include "byok/BYOKKeystore.h"
#include "byok/BYOKLLMClient.h"
#include "byok/BYOKLLMError.h"
#include "byok/ElevenLabsSTTClient.h"
#include "byok/ProviderJson.h"
#include "byok/ProviderSocket.h"
#include "core/AsyncStream.h"

namespace pelm {
namespace {

using Result = BYOKValidator::Result;
using namespace std::chrono_literals;

// Limits the wait from just before the socket is opened to its first event, so connecting counts
// too.
constexpr auto kRealtimeFirstMessageLimit = 8s;

// The provider's own explanation in an error body: "message", "error", or "error"."message".
std::optional<QString> responseMessage(const QByteArray& body) {
    const std::optional<nlohmann::json> object = jsonObject(body);
    if (!object) {
        return std::nullopt;
    }
    // Top-level texts win. Only if there is none is "error" examined as an object, so
    // {"error":{"message":"No credit"}} yields "No credit".
    if (auto text = firstString(*object, {"message", "error"})) {
        return text;
    }
    const auto error = object->find("error");
    if (error != object->end() && error->is_object()) {
        return firstString(*error, {"message"});
    }
    return std::nullopt;
}

Result elevenLabsValidationResult(const SocketMessage& message) {
    const std::optional<nlohmann::json> object = jsonObject(message.data);
    // A body that is not a JSON object and an object without a message type both end up without a
    // type and share one answer.
    const std::optional<QString> type = object ? firstString(*object, {"message_type"}) : std::nullopt;
    if (!type) {
        return Result::invalid(QStringLiteral("ElevenLabs returned an invalid realtime response"));
    }
    if (*type == u"session_started") {
        return Result::ok();
    }
    // The type stands in when the provider gives no explanation: for a type "notice" the reason
    // ends in "unexpected response: notice".
    const QString detail =
        firstString(*object, {"message", "error"}).value_or(QStringLiteral("unexpected response: ") + *type);
    return Result::invalid(QStringLiteral("ElevenLabs realtime setup failed: ") + detail);
}

Result connectionFailure(const SocketFailure& failure) {
    // A status means the server answered with HTTP instead of opening the socket, which says more
    // than the description. The time limit's own failure has no status and takes the path below.
    if (failure.httpStatus) {
        return Result::invalid(elevenLabsRefusalText(*failure.httpStatus));
    }
    return Result::invalid(QStringLiteral("ElevenLabs realtime connection failed: ") + failure.description);
}

// A key that would put a line break or another control character into a header is never sent.
std::optional<Result> unusableKey(const QString& trimmedKey) {
    if (trimmedKey.isEmpty()) {
        return Result::invalid(QStringLiteral("Enter a key"));
    }
    if (containsControlCharacters(trimmedKey)) {
        return Result::invalid(QStringLiteral("The key contains control characters"));
    }
    return std::nullopt;
}

}  // namespace

void PrintTo(const BYOKValidator::Result& result, std::ostream* out) {
    *out << (result.isOk() ? std::string("ok") : "invalid(" + result.reason().toStdString() + ")");
}

BYOKValidator::BYOKValidator(ProviderHttp& http, BYOKEndpoints endpoints)
    : http_(http), endpoints_(std::move(endpoints)) {}

// The strings are taken by value so that the coroutine owns them while it is suspended. The model
// is checked only for ElevenLabs; for the other two providers just the key is tested.
QCoro::Task<Result> BYOKValidator::validateSTT(BYOKSTTProvider provider, QString model, QString key) {
    const QString trimmed = key.trimmed();
    if (auto refused = unusableKey(trimmed)) {
        co_return *refused;
    }
    if (provider == BYOKSTTProvider::elevenlabs) {
        co_return co_await validateElevenLabsRealtime(model, trimmed);
    }
    ProviderRequest request;
    // The key travels in a different header for each provider, with a "Token " prefix here and
    // bare below. A further provider added to the enumeration would fall into the else branch.
    if (provider == BYOKSTTProvider::deepgram) {
        request.url = appendPath(endpoints_.deepgramAPI, QStringLiteral("/v1/projects"));
        request.headers.emplace_back("Authorization", "Token " + trimmed.toUtf8());
    } else {
        request.url = appendPath(endpoints_.cartesiaAPI, QStringLiteral("/voices"));
        request.headers.emplace_back("X-API-Key", trimmed.toUtf8());
        request.headers.emplace_back("Cartesia-Version", "2026-03-01");
    }
    co_return co_await probe(std::move(request), displayName(provider));
}

QCoro::Task<Result> BYOKValidator::probe(ProviderRequest request, QString provider) {
    ProviderReply reply;
    try {
        reply = co_await http_.send(std::move(request));
    } catch (const BYOKLLMError& error) {
        // Uses detail(), not description(), which would put a second prefix, "Network error: ",
        // after this one.
        co_return Result::invalid(provider + QStringLiteral(" connection failed: ") + error.detail());
    }
    // A negative status stands for a reply without HTTP; it must be caught before the ranges
    // below, or it would be reported as an HTTP error.
    if (reply.status < 0) {
        co_return Result::invalid(provider + QStringLiteral(": no HTTP response"));
    }
    // Any 2xx is enough; the body is not looked at.
    if (reply.status >= 200 && reply.status <= 299) {
        co_return Result::ok();
    }
    switch (reply.status) {
        case 429:
            co_return Result::invalid(provider + QStringLiteral(" rate limit or quota exceeded (HTTP 429)"));
        case 403:
            co_return Result::invalid(provider +
                                      QStringLiteral(" key lacks the required permission (HTTP 403)"));
        case 401:
            co_return Result::invalid(provider + QStringLiteral(" rejected the API key (HTTP 401)"));
        default:
            break;
    }
    // A 500 with the body {"message":"Down"} ends in "error HTTP 500: Down"; without a usable
    // message the reason stops at the number.
    QString reason = provider + QStringLiteral(" error HTTP %1").arg(reply.status);
    if (const auto message = responseMessage(reply.body)) {
        reason += QStringLiteral(": ") + *message;
    }
    co_return Result::invalid(reason);
}

QCoro::Task<Result> BYOKValidator::validateElevenLabsRealtime(QString model, QString key) {
    // 1. The model.
    const QString trimmedModel = model.trimmed();
    // Checked before the address is built, so an empty model costs no connection.
    if (trimmedModel.isEmpty()) {
        co_return Result::invalid(QStringLiteral("Enter an ElevenLabs realtime model"));
    }
    // 2. The address, without a language.
    const QUrl url =
        withQuery(appendPath(endpoints_.elevenLabsRealtime, QString::fromLatin1(kElevenLabsRealtimePath)),
                  {{"model_id", trimmedModel}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"}});
    if (!url.isValid()) {
        co_return Result::invalid(QStringLiteral("ElevenLabs realtime URL is invalid"));
    }
    // 3.-4. Open the connection; nothing is sent.
    auto [events, sink] = AsyncStream<SocketEvent>::make();
    // The time limit and the socket run on the HTTP client's clock, so all three share one source
    // of time.
    Clock& clock = http_.clock();
    ProviderSocket socket(clock, std::chrono::seconds(60),
                          [sink](SocketEvent event) { sink.yield(std::move(event)); });
    // 5. The first message within the time limit.
    auto deadline = clock.setAlarm(clock.now() + kRealtimeFirstMessageLimit, [sink] {
        // The time limit reports through the same stream as the socket. Whichever yields first
        // decides, since only one event is ever read.
        sink.yield(SocketFailure{QStringLiteral("Realtime connection timed out"), std::nullopt, false});
    });
    const HeaderList headers{{"xi-api-key", key.toUtf8()}};
    // Opened only after the callback and the alarm are in place, so the wait is limited from the
    // start.
    socket.open(url, headers);
    const std::optional<SocketEvent> first = co_await events.next();
    // The alarm has done its work once the wait is over, whatever ended it.
    deadline.reset();
    // 6. Its meaning.
    Result result = Result::invalid(
        QStringLiteral("ElevenLabs realtime connection failed: Realtime connection returned no response"));
    // An empty value means the stream ended without an event; the result prepared above then
    // stands.
    if (first) {
        if (const auto* message = std::get_if<SocketMessage>(&*first)) {
            result = elevenLabsValidationResult(*message);
        } else {
            // The event is taken to be a failure if it is not a message; std::get would throw for
            // a third alternative.
            result = connectionFailure(std::get<SocketFailure>(*first));
        }
    }
    // 7. Close normally.
    socket.close(QWebSocketProtocol::CloseCodeNormal);
    // The result was settled before the close, so nothing the close sets off can change it.
    co_return result;
}

QCoro::Task<Result> BYOKValidator::validateLLM(BYOKLLMProvider provider, QString model, QString key) {
    const QString trimmed = key.trimmed();
    // Comes before the client is made, because the client puts the key into its requests
    // unchanged.
    if (auto refused = unusableKey(trimmed)) {
        co_return *refused;
    }
    const auto client = BYOKLLMFactory::make(provider, model, trimmed, http_, endpoints_);
    try {
        // The answer's wording does not matter: complete() returns only a non-empty reply and
        // throws otherwise, so returning at all proves that key and model work together.
        co_await client->complete(QStringLiteral("Reply with OK."), QStringLiteral("OK"));
    } catch (const BYOKLLMError& error) {
        // Here description() is wanted, so a 401 reads "Key rejected (401)". This handler must
        // stay above the next one, which would also catch this type.
        co_return Result::invalid(error.description());
    } catch (const std::exception& error) {
        // Keeps other exceptions from reaching the caller, who expects a Result.
        co_return Result::invalid(QString::fromUtf8(error.what()));
    }
    co_return Result::ok();
}

}  // namespace pelm
