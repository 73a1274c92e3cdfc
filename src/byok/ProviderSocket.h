#pragma once
// One WebSocket connection to a speech-to-text provider, carrying the user's key in the handshake.
// What Qt's QWebSocket lacks for this is added here: messages sent before the handshake has completed
// are queued and go out in order once it has (QWebSocket drops them); the handshake has a time limit on
// the injected clock; a refused handshake reports its HTTP status; and the key goes only to an encrypted
// or local address. Main thread.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include "core/Clock.h"

namespace pelm {

// What the connection reports, in order: messages, then at most one failure, after which nothing more.
// A close by this side reports nothing.
struct SocketMessage {
    QByteArray data;
    bool binary = false;
};
struct SocketFailure {
    QString description;
    std::optional<int> httpStatus;  // the status of a refused handshake
    bool everOpened = false;        // whether the handshake had completed
};
using SocketEvent = std::variant<SocketMessage, SocketFailure>;

// Why a connection whose handshake did not complete in the time given to it ended.
inline constexpr const char* kConnectionTimedOut = "The connection timed out";

// The HTTP status of a refused handshake, from the text Qt gives it ("... http status code: 401 ...").
std::optional<int> handshakeStatus(const QString& errorText);

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

class ProviderSocket : public QObject {
public:
    using Sink = std::function<void(SocketEvent)>;

    // `sink` is called on the main thread for every event; it may close the socket but not destroy it.
    ProviderSocket(Clock& clock, Clock::Duration handshakeLimit, Sink sink);
    ~ProviderSocket() override;
    ProviderSocket(const ProviderSocket&) = delete;
    ProviderSocket& operator=(const ProviderSocket&) = delete;

    // Begins the connection attempt and returns at once.
    void open(const QUrl& url, const HeaderList& headers);

    // Sends now, or queues until the handshake completes. The failure's description when the message
    // cannot go out because the connection has ended.
    std::optional<QString> sendText(const QString& text);
    std::optional<QString> sendBinary(const QByteArray& bytes);

    // Closes with `code`; nothing is reported afterwards. Later calls do nothing.
    void close(QWebSocketProtocol::CloseCode code);

    bool isOpen() const noexcept { return opened_ && !ended_; }
    // Whether the connection attempt is still under way: opened, neither completed nor ended.
    bool isConnecting() const noexcept { return attempted_ && !opened_ && !ended_; }

private:
    using Outgoing = std::variant<QString, QByteArray>;

    std::optional<QString> send(Outgoing message);
    bool transmit(const Outgoing& message);
    void onConnected();
    void onDisconnected();
    void end(QString description, std::optional<int> httpStatus);

    Clock& clock_;
    Clock::Duration handshakeLimit_;
    QWebSocket socket_;
    Sink sink_;
    std::deque<Outgoing> queued_;
    std::unique_ptr<Clock::Alarm> handshakeDeadline_;
    bool attempted_ = false;
    bool opened_ = false;
    bool ended_ = false;
    QString errorText_;
};

}  // namespace pelm
