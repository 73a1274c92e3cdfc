#pragma once
// Local stand-ins for the providers: a WebSocket server that records the handshake and every message and
// can answer, and a raw TCP server that refuses every WebSocket handshake with a chosen HTTP status (Qt's
// WebSocket server cannot refuse one).

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace pelm::testing {

class LocalWsServer {
public:
    struct Received {
        QByteArray data;
        bool binary;
    };

    LocalWsServer();

    // "ws://127.0.0.1:<port>", the base the clients append their path to.
    QUrl base() const;

    bool connected() const { return !peer_.isNull(); }
    // The client has seen its handshake complete (it answered the server's ping).
    bool clientOpen() const { return clientOpen_; }
    const QNetworkRequest& handshake() const { return handshake_; }
    const std::vector<Received>& received() const { return received_; }
    // The close code the client sent, once it closed.
    std::optional<int> closeCode() const { return closeCode_; }

    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    void closePeer();

private:
    QWebSocketServer server_;
    QPointer<QWebSocket> peer_;
    QNetworkRequest handshake_;
    std::vector<Received> received_;
    std::optional<int> closeCode_;
    bool clientOpen_ = false;
};

class HandshakeRefuser {
public:
    explicit HandshakeRefuser(int status, QByteArray reason = "Refused");
    QUrl base() const;

private:
    QTcpServer server_;
};

// A one-request-at-a-time HTTP server: records each request and answers it with the raw response set
// beforehand (which may be cut short, or nothing at all for a time-out).
class ScriptedHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        std::map<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    ScriptedHttpServer();
    QUrl base() const;  // "http://127.0.0.1:<port>"

    // The next answers: a full response with this status and body, or these exact bytes, after which the
    // connection is closed; an empty raw response never answers.
    void respond(int status, const QByteArray& body);
    void respondRaw(QByteArray bytes) { response_ = std::move(bytes); }

    const std::vector<Request>& requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray response_;
    std::vector<Request> requests_;
};

}  // namespace pelm::testing
