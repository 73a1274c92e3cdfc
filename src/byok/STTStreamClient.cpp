/*
 * Holds what the provider clients share: the event stream, the socket's lifetime and the path
 * between them. start() builds the socket, onSocketEvent() routes its events to the subclass's
 * handle() or connectionEnded(), and those yield into the stream. closed_ gates both directions,
 * stopping sends through maySend() and dropping late socket events. It does not end the stream, so
 * whoever closes the connection must also finish the events.
 */
#include "byok/STTStreamClient.h"

#include <QStringDecoder>

#include "byok/BYOKLLMError.h"

namespace pelm {

QString reducedLanguage(const QString& languageCode) {
    // "pt-BR" gives "pt", while "" and "-" leave no pieces and give "en". Only hyphens split, so
    // "pt_BR" stays whole.
    const QStringList pieces = languageCode.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("en") : pieces.front();
}

WebSocketSTTClient::WebSocketSTTClient(STTConnection connection, QString apiKey, QString model,
                                       const QString& languageCode, const QLoggingCategory& category)
    : WebSocketSTTClient(std::move(connection), std::move(apiKey), std::move(model), languageCode, category,
                         AsyncStream<STTStreamEvent>::make()) {}

WebSocketSTTClient::WebSocketSTTClient(STTConnection connection, QString apiKey, QString model,
                                       const QString& languageCode, const QLoggingCategory& category,
                                       StreamPair stream)
    : connection_(std::move(connection))
    , apiKey_(std::move(apiKey))
    , model_(std::move(model))
    , language_(reducedLanguage(languageCode))
    , category_(category)
    , events_(std::move(stream.first))
    , continuation_(std::move(stream.second)) {}

WebSocketSTTClient::~WebSocketSTTClient() {
    // Finishing here keeps a consumer from waiting on a stream that nothing can write to any more.
    continuation_.finish();
}

void WebSocketSTTClient::start() {
    const std::optional<QUrl> address = url();
    if (!address || !address->isValid()) {
        throw BYOKLLMError::transport(badURLText());
    }
    socket_ =
        std::make_unique<ProviderSocket>(connection_.clock, connection_.handshakeLimit,
                                         [this](SocketEvent event) { onSocketEvent(std::move(event)); });
    // The socket is stored before it is opened, because open() can report a refusal synchronously
    // and the subclass's handler may then reach for socket_.
    socket_->open(*address, headers());
}

void WebSocketSTTClient::close() {
    if (closed_) {
        return;
    }
    // Given up on while its handshake is still pending, the connection never came about: that is a
    // failure, or a provider that never answers (a silent host, TLS to a plain port) would end the
    // dictation as an empty success.
    const bool neverConnected = socket_ && socket_->isConnecting();
    // isConnecting() had to be read before this call, which marks the socket as ended and would
    // make the answer false.
    closeConnection();
    socket_.reset();
    if (neverConnected) {
        // The subclass is called directly because onSocketEvent() drops everything once closed_ is
        // set. Its failure must be yielded before the stream is finished below.
        connectionEnded(SocketFailure{QString::fromLatin1(kConnectionTimedOut), std::nullopt, false});
    }
    continuation_.finish();
}

void WebSocketSTTClient::closeConnection() {
    closed_ = true;
    if (socket_) {
        // The socket is closed but not destroyed, since this can run inside the socket's own sink,
        // as when handle() meets a provider error.
        socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

void WebSocketSTTClient::onSocketEvent(SocketEvent event) {
    if (closed_) {
        return;
    }
    if (const auto* failure = std::get_if<SocketFailure>(&event)) {
        connectionEnded(*failure);
        return;
    }
    const auto& message = std::get<SocketMessage>(event);
    if (message.binary) {
        // A binary message counts only when it holds UTF-8 text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        decoder(message.data);
        if (decoder.hasError()) {
            return;
        }
    }
    handle(message.data);
}

void WebSocketSTTClient::sendText(const QString& text) {
    // socket_ is used without a check, so callers must test maySend() first. The same holds for
    // sendBinary().
    sendFailed(socket_->sendText(text));
}

void WebSocketSTTClient::sendBinary(const QByteArray& bytes) {
    sendFailed(socket_->sendBinary(bytes));
}

void WebSocketSTTClient::sendFailed(const std::optional<QString>& failure) {
    // No failure means the message was sent or queued. After closing, a failed send is expected
    // and is not reported.
    if (!failure || closed_) {
        return;
    }
    logFailure("ws send failed: %s", *failure);
    yield(STTStreamEvent::failed(QStringLiteral("send failed: ") + *failure));
}

void WebSocketSTTClient::logFailure(const char* format, const QString& description) const {
    // The format must contain exactly one %s, which receives the description as UTF-8.
    qCCritical(category_, format, qUtf8Printable(description));
}

}  // namespace pelm
