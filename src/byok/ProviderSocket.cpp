/*
 * Wraps one QWebSocket so that its owner sees messages and at most one failure through the sink.
 * open() starts the handshake and an alarm, send() queues until onConnected() drains the queue in
 * order, and failures run into end(). The flags opened_ and ended_ only ever go from false to
 * true, and ended_ silences everything after the first end or close. An object therefore serves a
 * single connection and is not reopened.
 */
#include "byok/ProviderSocket.h"

#include <QNetworkRequest>
#include <QRegularExpression>

#include "net/EndpointPolicy.h"

namespace pelm {

// The status is available only inside Qt's error text: "http status code: 401" gives 401, in upper
// or lower case. Text without three digits after that phrase gives nothing.
std::optional<int> handshakeStatus(const QString& errorText) {
    static const QRegularExpression status(QStringLiteral("http status code: (\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(errorText);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

ProviderSocket::ProviderSocket(Clock& clock, Clock::Duration handshakeLimit, Sink sink)
    : clock_(clock), handshakeLimit_(handshakeLimit), sink_(std::move(sink)) {
    connect(&socket_, &QWebSocket::connected, this, &ProviderSocket::onConnected);
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        sink_(SocketMessage{text.toUtf8(), false});
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        sink_(SocketMessage{bytes, true});
    });
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                errorText_ = socket_.errorString();
                // A failed handshake does not always end in `disconnected`.
                if (!opened_) {
                    // Once the connection has opened, the error text is only stored, and
                    // onDisconnected() reports it later.
                    end(errorText_, handshakeStatus(errorText_));
                }
            });
    // Qt 6.4 signals a connection that could not be made (refused, unknown host) as `disconnected` first
    // and only then as `error`, which carries the cause: decide once both have been delivered.
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        QMetaObject::invokeMethod(this, &ProviderSocket::onDisconnected, Qt::QueuedConnection);
    });
}

void ProviderSocket::onDisconnected() {
    QString description = errorText_;
    // No stored error means an orderly close, described by its code, as in "The server closed the
    // connection (code 1000)".
    if (description.isEmpty()) {
        description = QStringLiteral("The server closed the connection (code %1)").arg(socket_.closeCode());
    }
    end(description, handshakeStatus(errorText_));
}

ProviderSocket::~ProviderSocket() {
    // The signals are cut before the abort, so it cannot call back into an object that is being
    // destroyed.
    socket_.disconnect(this);
    socket_.abort();
}

void ProviderSocket::open(const QUrl& url, const HeaderList& headers) {
    if (!isSecureEndpoint(url, EndpointProtocol::webSocket)) {
        // The sink is called from inside open() here, so the owner must be ready for events before
        // calling it. attempted_ stays false, so isConnecting() never reports such an attempt as
        // pending.
        end(QStringLiteral("Refused to send a key to an address without TLS"), std::nullopt);
        return;
    }
    attempted_ = true;
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    // Qt's WebSocket has no handshake time limit of its own.
    handshakeDeadline_ = clock_.setAlarm(clock_.now() + handshakeLimit_, [this] {
        if (!opened_ && !ended_) {
            // Disconnecting first keeps the abort's own signals from being reported in place of
            // the timeout.
            socket_.disconnect(this);
            socket_.abort();
            end(QString::fromLatin1(kConnectionTimedOut), std::nullopt);
        }
    });
    socket_.open(request);
}

std::optional<QString> ProviderSocket::sendText(const QString& text) {
    return send(text);
}

std::optional<QString> ProviderSocket::sendBinary(const QByteArray& bytes) {
    return send(bytes);
}

std::optional<QString> ProviderSocket::send(Outgoing message) {
    // Checked before opened_, because a connection that ended without opening would otherwise
    // queue messages that can never go out.
    if (ended_) {
        return QStringLiteral("The connection is closed");
    }
    if (!opened_) {
        queued_.push_back(std::move(message));
        return std::nullopt;
    }
    if (!transmit(message)) {
        return socket_.errorString().isEmpty() ? QStringLiteral("The message could not be sent")
                                               : socket_.errorString();
    }
    return std::nullopt;
}

bool ProviderSocket::transmit(const Outgoing& message) {
    if (const auto* text = std::get_if<QString>(&message)) {
        // An empty message is not passed to the socket and counts as sent, since a result of 0
        // bytes is read as a failure.
        return text->isEmpty() || socket_.sendTextMessage(*text) > 0;
    }
    const auto& bytes = std::get<QByteArray>(message);
    return bytes.isEmpty() || socket_.sendBinaryMessage(bytes) > 0;
}

void ProviderSocket::onConnected() {
    opened_ = true;
    // The alarm is dropped as soon as the handshake completes, since it limits only the handshake
    // and not the session.
    handshakeDeadline_.reset();
    while (!queued_.empty() && !ended_) {
        transmit(queued_.front());
        queued_.pop_front();
    }
}

void ProviderSocket::close(QWebSocketProtocol::CloseCode code) {
    if (ended_) {
        return;
    }
    // Set before the socket is touched, so an onDisconnected() call already waiting in the event
    // loop finds the connection ended and reports nothing.
    ended_ = true;
    handshakeDeadline_.reset();
    queued_.clear();
    socket_.disconnect(this);
    socket_.close(code);
}

void ProviderSocket::end(QString description, std::optional<int> httpStatus) {
    if (ended_) {
        return;
    }
    // The first cause wins, and later calls return above. The state is settled before the sink
    // runs, so a sink that calls close() gets an immediate return.
    ended_ = true;
    handshakeDeadline_.reset();
    queued_.clear();
    sink_(SocketFailure{std::move(description), httpStatus, opened_});
}

}  // namespace pelm
