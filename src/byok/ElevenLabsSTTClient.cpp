/*
 * Carries dictation over ElevenLabs' realtime protocol, in which audio and the commit signal share
 * one JSON message shape built by sendChunk(). Provider messages are sorted by their type into
 * partial, committed or failed events, and unknown types are ignored. The event stream is finished
 * here only when the connection ends, so failed events from provider messages can be followed by
 * more events. The refusal texts are kept in a free function because the key check uses them too.
 */
#include "byok/ElevenLabsSTTClient.h"

#include <nlohmann/json.hpp>

#include "byok/BYOKEndpoints.h"
#include "byok/BYOKLogging.h"
#include "byok/ProviderJson.h"

namespace pelm {
namespace {

using nlohmann::json;

// Used only when the provider's message has no text of its own. The plain "error" type has no
// entry and falls through to "unknown error".
QString errorText(const std::string& messageType) {
    if (messageType == "auth_error") {
        return QStringLiteral("401 unauthorized (invalid API key)");
    }
    if (messageType == "quota_exceeded") {
        return QStringLiteral("Quota exceeded");
    }
    if (messageType == "rate_limited") {
        return QStringLiteral("Rate limited");
    }
    if (messageType == "queue_overflow") {
        return QStringLiteral("Audio sent faster than real-time (queue overflow)");
    }
    return QStringLiteral("unknown error");
}

// This list decides what handle() reports as a failure. A type added to errorText() but not here
// would be silently ignored.
bool isFailureType(const std::string& type) {
    return type == "error" || type == "auth_error" || type == "quota_exceeded" || type == "rate_limited" ||
           type == "queue_overflow";
}

}  // namespace

QString elevenLabsRefusalText(int status) {
    switch (status) {
        case 401:
            return QStringLiteral("ElevenLabs rejected the API key (HTTP 401)");
        case 403:
            return QStringLiteral("ElevenLabs key lacks Speech-to-Text permission (HTTP 403)");
        case 404:
            return QStringLiteral("ElevenLabs rejected the selected realtime model (HTTP 404)");
        case 429:
            return QStringLiteral("ElevenLabs rate limit or quota exceeded (HTTP 429)");
        default:
            return QStringLiteral("ElevenLabs realtime connection failed (HTTP %1)").arg(status);
    }
}

ElevenLabsSTTClient::ElevenLabsSTTClient(STTConnection connection, QString apiKey, QString model,
                                         const QString& languageCode)
    : WebSocketSTTClient(std::move(connection), std::move(apiKey), std::move(model), languageCode,
                         lcElevenLabsSTT()) {}

std::optional<QUrl> ElevenLabsSTTClient::url() const {
    return withQuery(appendPath(endpoint(), QString::fromLatin1(kElevenLabsRealtimePath)),
                     {
                         {"model_id", model()},
                         {"audio_format", "pcm_16000"},
                         {"language_code", language()},
                         {"commit_strategy", "manual"},
                     });
}

HeaderList ElevenLabsSTTClient::headers() const {
    return {{"xi-api-key", apiKey().toUtf8()}};
}

void ElevenLabsSTTClient::sendAudio(const QByteArray& pcm) {
    if (maySend()) {
        sendChunk(pcm, false);
    }
}

void ElevenLabsSTTClient::finishAudio() {
    if (maySend()) {
        // The chunk holds no audio and serves only to carry commit = true. The connection stays
        // open, so the committed transcript can still arrive.
        sendChunk({}, true);
    }
}

void ElevenLabsSTTClient::sendChunk(const QByteArray& pcm, bool commit) {
    const json message = {
        {"message_type", "input_audio_chunk"},
        {"audio_base_64", pcm.toBase64().toStdString()},
        {"commit", commit},
        {"sample_rate", 16000},
    };
    sendText(QString::fromStdString(message.dump()));
}

void ElevenLabsSTTClient::handle(const QByteArray& text) {
    const std::optional<json> message = jsonObject(text);
    if (!message) {
        return;
    }
    const auto typeMember = message->find("message_type");
    if (typeMember == message->end() || !typeMember->is_string()) {
        return;
    }
    const std::string type = typeMember->get<std::string>();
    // An empty string counts as present, so {"text":""} still yields an event with empty text,
    // while a missing or non-string text yields none.
    const std::optional<QString> words = firstString(*message, {"text"});
    if (type == "partial_transcript") {
        if (words) {
            yield(STTStreamEvent::partial(*words));
        }
    } else if (type == "committed_transcript" || type == "committed_transcript_with_timestamps") {
        if (words) {
            yield(STTStreamEvent::committed(*words));
        }
    } else if (isFailureType(type)) {
        // The provider's own words win, "message" before "error". An auth_error with neither gives
        // "401 unauthorized (invalid API key)".
        yield(STTStreamEvent::failed(firstString(*message, {"message", "error"}).value_or(errorText(type))));
    }
}

void ElevenLabsSTTClient::connectionEnded(const SocketFailure& failure) {
    // Whether the audio had ended makes no difference here: a connection lost after the final
    // commit is also reported as failed. To end an open session without a failure, the consumer
    // calls close() first.
    const QString description = failure.httpStatus ? elevenLabsRefusalText(*failure.httpStatus)
                                                   : QStringLiteral("receive failed: ") + failure.description;
    logFailure("ws receive failed: %s", description);
    yield(STTStreamEvent::failed(description));
    finishEvents();
}

}  // namespace pelm
