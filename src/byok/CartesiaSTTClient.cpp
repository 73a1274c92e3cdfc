/*
 * Speaks Cartesia's realtime transcription protocol on top of the shared socket client. Audio goes
 * out as binary messages, the end of the audio as two text commands, and incoming JSON becomes
 * stream events. The flag set when the audio ends decides later whether a closing connection
 * counts as the normal end or as a failure.
 */
#include "byok/CartesiaSTTClient.h"

#include <nlohmann/json.hpp>

#include "byok/BYOKEndpoints.h"
#include "byok/BYOKLogging.h"
#include "byok/ProviderJson.h"

namespace pelm {

using nlohmann::json;

CartesiaSTTClient::CartesiaSTTClient(STTConnection connection, QString apiKey, QString model,
                                     const QString& languageCode)
    : WebSocketSTTClient(std::move(connection), std::move(apiKey), std::move(model), languageCode,
                         lcCartesiaSTT()) {}

std::optional<QUrl> CartesiaSTTClient::url() const {
    // The encoding and rate describe the bytes given to sendAudio(), which go out unconverted: the
    // caller must deliver 16-bit little-endian samples at 16000 per second.
    return withQuery(appendPath(endpoint(), QStringLiteral("/stt/websocket")),
                     {
                         {"model", model()},
                         {"encoding", "pcm_s16le"},
                         {"sample_rate", "16000"},
                         {"language", language()},
                         {"cartesia_version", "2026-03-01"},
                     });
}

HeaderList CartesiaSTTClient::headers() const {
    return {{"X-API-Key", apiKey().toUtf8()}};
}

void CartesiaSTTClient::sendAudio(const QByteArray& pcm) {
    if (maySend()) {
        sendBinary(pcm);
    }
}

void CartesiaSTTClient::finishAudio() {
    if (!maySend()) {
        return;
    }
    // Set before the commands go out, so a connection that ends while they are being sent already
    // counts as finished.
    finishing_ = true;
    sendText(QStringLiteral("finalize"));
    // Asked again because the first send may have changed the state.
    if (maySend()) {
        sendText(QStringLiteral("close"));
    }
}

void CartesiaSTTClient::handle(const QByteArray& text) {
    const std::optional<json> message = jsonObject(text);
    if (!message) {
        return;
    }
    const auto typeMember = message->find("type");
    if (typeMember == message->end() || !typeMember->is_string()) {
        return;
    }
    if (*typeMember == "transcript") {
        const std::optional<QString> words = firstString(*message, {"text"});
        // An empty transcript carries no words and produces no event.
        if (!words || words->isEmpty()) {
            return;
        }
        const auto isFinal = message->find("is_final");
        // Only a boolean true commits the words; a missing member or the string "true" leaves them
        // partial.
        const bool committed = isFinal != message->end() && isFinal->is_boolean() && isFinal->get<bool>();
        yield(committed ? STTStreamEvent::committed(*words) : STTStreamEvent::partial(*words));
    } else if (*typeMember == "done") {
        // Reports the end but leaves the stream open; connectionEnded() finishes it.
        yield(STTStreamEvent::done());
    } else if (*typeMember == "error") {
        yield(STTStreamEvent::failed(
            firstString(*message, {"message", "title"}).value_or(QStringLiteral("unknown"))));
    }
}

void CartesiaSTTClient::connectionEnded(const SocketFailure& failure) {
    // The provider ending the connection after the end of the audio is the normal end. A connection that
    // never opened (a wrong key, for one) or that broke while audio was still coming is a failure: ended
    // silently, it would deliver an empty or partial text as if the dictation had worked.
    if (finishing_ && failure.everOpened) {
        finishEvents();
        return;
    }
    QString description;
    // An absent status compares unequal to both numbers and falls through to the description.
    if (failure.httpStatus == 401 || failure.httpStatus == 403) {
        description = QStringLiteral("Cartesia rejected the API key (HTTP %1)").arg(*failure.httpStatus);
    } else if (failure.httpStatus) {
        description = QStringLiteral("Cartesia connection failed (HTTP %1)").arg(*failure.httpStatus);
    } else {
        description = QStringLiteral("Cartesia connection failed: ") + failure.description;
    }
    logFailure("ws receive failed: %s", description);
    // The failure must be yielded before the stream is finished, or its reader would see a plain
    // end.
    yield(STTStreamEvent::failed(description));
    finishEvents();
}

}  // namespace pelm
