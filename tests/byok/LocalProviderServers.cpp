/*
 * Runs loopback peers for the provider clients: they record what a client sends and reply with
 * what the test has chosen. Each constructor listens on port 0, so the system picks a free port
 * and base() must ask the server for it. From then on the work happens in Qt signal handlers, so
 * nothing is recorded or answered until the test runs the event loop. Per-connection buffers live
 * in shared pointers held by those handlers, while recorded messages and requests collect in the
 * server object across connections.
 */
#include "LocalProviderServers.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace pelm::testing {

LocalWsServer::LocalWsServer() : server_(QStringLiteral("provider"), QWebSocketServer::NonSecureMode) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
        QWebSocket* socket = server_.nextPendingConnection();
        // A later connection replaces this one as the target of the send methods. The QPointer
        // turns null once the socket is deleted, which is what connected() reports.
        peer_ = socket;
        handshake_ = socket->request();
        QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            received_.push_back({text.toUtf8(), false});
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
            received_.push_back({bytes, true});
        });
        // The client answers a ping only once it has read the end of the handshake itself.
        QObject::connect(socket, &QWebSocket::pong, [this] { clientOpen_ = true; });
        socket->ping();
        QObject::connect(socket, &QWebSocket::disconnected, [this, socket] {
            closeCode_ = socket->closeCode();
            // The socket is still emitting its signal here, so deletion has to wait for the event
            // loop; the close code is read first.
            socket->deleteLater();
        });
    });
}

QUrl LocalWsServer::base() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
}

// Needs a connected peer, so wait for connected() or clientOpen() before calling this.
void LocalWsServer::sendText(const QString& text) {
    peer_->sendTextMessage(text);
}

void LocalWsServer::sendBinary(const QByteArray& bytes) {
    peer_->sendBinaryMessage(bytes);
}

void LocalWsServer::closePeer() {
    peer_->close(QWebSocketProtocol::CloseCodeNormal);
}

HandshakeRefuser::HandshakeRefuser(int status, QByteArray reason) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this, status, reason] {
        QTcpSocket* socket = server_.nextPendingConnection();
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, status, reason, request] {
            *request += socket->readAll();
            // The handshake may arrive in several pieces; the blank line marks the end of its
            // headers.
            if (!request->contains("\r\n\r\n")) {
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closes only after the pending response bytes have been written.
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
}

QUrl HandshakeRefuser::base() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
}

namespace {

// A complete request in `buffer`, or nothing yet.
std::optional<ScriptedHttpServer::Request> parseRequest(const QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return std::nullopt;
    }
    ScriptedHttpServer::Request request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.front().trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates, so a value such as "localhost:8080" stays whole. A
        // repeated header keeps its last value.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
    }
    // A missing header reads as an empty value and so as length 0, meaning no body.
    const qsizetype length = request.headers["content-length"].toLongLong();
    // The 4 is the blank-line separator: with headerEnd 100 and length 20, the buffer must hold
    // 124 bytes.
    if (buffer.size() - headerEnd - 4 < length) {
        return std::nullopt;
    }
    request.body = buffer.mid(headerEnd + 4, length);
    return request;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        QTcpSocket* socket = server_.nextPendingConnection();
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, buffer] {
            *buffer += socket->readAll();
            std::optional<Request> request = parseRequest(*buffer);
            if (!request) {
                return;
            }
            buffer->clear();
            requests_.push_back(std::move(*request));
            // With no response set, the request is still recorded and the connection stays open,
            // leaving the client to time out.
            if (!response_.isEmpty()) {
                socket->write(response_);
                socket->disconnectFromHost();
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
}

QUrl ScriptedHttpServer::base() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void ScriptedHttpServer::respond(int status, const QByteArray& body) {
    response_ = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\n" +
                "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace pelm::testing
