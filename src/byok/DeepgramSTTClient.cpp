/*
 * Speaks Deepgram's live protocol on top of the shared WebSocket base class, which asks url() and
 * headers() for the address and key at start() and passes provider messages to handle(). PCM goes
 * out unchanged, and transcripts come back as partial or committed events. finishAudio() sets
 * finishing_, which connectionEnded() reads to tell a normal end from a failure. An error message
 * from the provider ends the event stream at once.
 */
#include "byok/DeepgramSTTClient.h"

#include <nlohmann/json.hpp>

#include "byok/BYOKEndpoints.h"
#include "byok/BYOKLogging.h"
#include "byok/ProviderJson.h"

namespace pelm {
using nlohmann::json;

DeepgramSTTClient::DeepgramSTTClient(STTConnection connection, QString apiKey, QString model,
                                     const QString& languageCode)
    : WebSocketSTTClient(std::move(connection), std::move(apiKey), std::move(model), languageCode,
                         lcDeepgramSTT()) {}

std::optional<QUrl> DeepgramSTTClient::url() const {
    // The query fixes the audio format: callers must supply 16-bit mono PCM at 16 kHz, so one
    // second is 16000 * 2 = 32000 bytes. If no URL can be formed, start() throws with
    // badURLText().
    return withQuery(appendPath(endpoint(), QStringLiteral("/v1/listen")), {
                                                                               {"model", model()},
                                                                               {"encoding", "linear16"},
                                                                               {"sample_rate", "16000"},
                                                                               {"channels", "1"},
                                                                               {"interim_results", "true"},
                                                                               {"language", language()},
                                                                           });
}

HeaderList DeepgramSTTClient::headers() const {
    return {{"Authorization", "Token " + apiKey().toUtf8()}};
}

void DeepgramSTTClient::sendAudio(const QByteArray& pcm) {
    if (maySend()) {
        sendBinary(pcm);
    }
}

void DeepgramSTTClient::finishAudio() {
    if (!maySend()) {
        return;
    }
    finishing_ = true;
    // The socket stays open after this message, so transcripts that arrive before the provider
    // hangs up still reach handle().
    sendText(QStringLiteral(R"({"type":"CloseStream"})"));
}

void DeepgramSTTClient::handle(const QByteArray& text) {
    const std::optional<json> parsed = jsonObject(text);
    if (!parsed) {
        return;
    }
    const json& message = *parsed;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return;
    }
    if (*type == "Results") {
        const auto channel = message.find("channel");
        if (channel == message.end() || !channel->is_object()) {
            return;
        }
        const auto alternatives = channel->find("alternatives");
        // Only the first alternative is read, but one that is not an object discards the whole
        // message: [{"transcript":"hi"}, null] yields nothing. The check for an empty array is
        // what makes front() valid below.
        if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty() ||
            !std::all_of(alternatives->begin(), alternatives->end(),
                         [](const json& a) { return a.is_object(); })) {
            return;
        }
        const auto transcript = alternatives->front().find("transcript");
        // An empty transcript yields no event at all, not even when it is marked final.
        if (transcript == alternatives->front().end() || !transcript->is_string() ||
            transcript->get_ref<const std::string&>().empty()) {
            return;
        }
        const QString words = QString::fromStdString(transcript->get<std::string>());
        const auto isFinal = message.find("is_final");
        // A missing or non-boolean is_final counts as false, so the words are reported as partial.
        const bool committed = isFinal != message.end() && isFinal->is_boolean() && isFinal->get<bool>();
        yield(committed ? STTStreamEvent::committed(words) : STTStreamEvent::partial(words));
    } else if (*type == "Error") {
        yield(
            STTStreamEvent::failed(firstString(message, {"description", "message", "variant"})
                                       .value_or(QStringLiteral("Deepgram rejected the streaming request"))));
        // The failure has to be yielded before the stream is finished. Closing marks the client
        // closed, so later socket events are dropped and connectionEnded() cannot add a second
        // failure.
        closeConnection();
        finishEvents();
    }
}

void DeepgramSTTClient::connectionEnded(const SocketFailure& failure) {
    // The end of the connection is the normal end only after the audio ended on a connection that had
    // opened; a refused or never-completed handshake is a failure even then.
    if (finishing_ && failure.everOpened) {
        yield(STTStreamEvent::done());
        finishEvents();
        return;
    }
    const QString description = connectionErrorDescription(failure);
    logFailure("ws receive failed: %s", description);
    yield(STTStreamEvent::failed(description));
    finishEvents();
}

QString DeepgramSTTClient::connectionErrorDescription(const SocketFailure& failure) {
    // Without a status the cause is something other than a recognised HTTP refusal, such as a
    // timeout or a lost connection, and its own description is passed on. With status 500 the
    // default case gives "Deepgram connection failed (HTTP 500)".
    if (!failure.httpStatus) {
        return QStringLiteral("Deepgram connection failed: ") + failure.description;
    }
    const int status = *failure.httpStatus;
    switch (status) {
        case 401:
        case 403:
            return QStringLiteral("Deepgram rejected the API key or project permissions (HTTP %1)")
                .arg(status);
        case 404:
            return QStringLiteral("Deepgram rejected the selected model or endpoint (HTTP 404)");
        case 429:
            return QStringLiteral("Deepgram rate limit or quota exceeded (HTTP 429)");
        default:
            return QStringLiteral("Deepgram connection failed (HTTP %1)").arg(status);
    }
}

}  // namespace pelm
