#pragma once
// The streaming speech-to-text contract of the own-key engine, and the WebSocket plumbing its three
// provider clients share. A client only turns calls into WebSocket messages and provider messages into
// events; the own-key session decides when to start, what to send, when audio ends and when to close.
//
// Calling order: start() once, sendAudio() any number of times, finishAudio() when the audio has ended,
// close() (at any point). start() throws BYOKLLMError::transport only when no address can be formed; it
// returns before the handshake, and audio sent until the connection opens is queued. Every later failure
// reaches the consumer as a `failed` event or as the end of `events()`; close() ends the events without
// one, except while the handshake is still pending: the connection never came about, and close() reports
// that as the client's connection failure first. Main thread.

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include "byok/ProviderSocket.h"
#include "core/AsyncStream.h"
#include "core/Clock.h"

namespace pelm {

struct STTStreamEvent {
    enum class Kind { partial, committed, failed, done };
    Kind kind;
    QString text;  // empty for done

    static STTStreamEvent partial(QString text) { return {Kind::partial, std::move(text)}; }
    static STTStreamEvent committed(QString text) { return {Kind::committed, std::move(text)}; }
    static STTStreamEvent failed(QString text) { return {Kind::failed, std::move(text)}; }
    static STTStreamEvent done() { return {Kind::done, {}}; }
    friend bool operator==(const STTStreamEvent&, const STTStreamEvent&) = default;
};

class STTStreamClient {
public:
    virtual ~STTStreamClient() = default;

    // The one stream of events, buffered without limit from construction.
    virtual AsyncStream<STTStreamEvent>& events() = 0;
    virtual void start() = 0;
    virtual void sendAudio(const QByteArray& pcm) = 0;
    virtual void finishAudio() = 0;
    virtual void close() = 0;
};

// How a client reaches its provider: the streaming endpoint (a setting) and the handshake's time limit.
struct STTConnection {
    Clock& clock;
    QUrl endpoint;
    Clock::Duration handshakeLimit = std::chrono::seconds(60);
};

// "en-US" gives "en": the first non-empty piece between hyphens, or "en" when there is none.
QString reducedLanguage(const QString& languageCode);

class WebSocketSTTClient : public STTStreamClient {
public:
    ~WebSocketSTTClient() override;

    AsyncStream<STTStreamEvent>& events() override { return events_; }
    void start() override;
    void close() override;

protected:
    WebSocketSTTClient(STTConnection connection, QString apiKey, QString model, const QString& languageCode,
                       const QLoggingCategory& category);

    // The provider's address with its query; nothing when none can be formed.
    virtual std::optional<QUrl> url() const = 0;
    virtual HeaderList headers() const = 0;
    virtual QString badURLText() const = 0;
    // One message of the provider, as UTF-8 text.
    virtual void handle(const QByteArray& text) = 0;
    // The connection has ended without close() (refused, failed, or closed by the provider), or close()
    // gave up on its pending handshake.
    virtual void connectionEnded(const SocketFailure& failure) = 0;

    // The guard of every send: a started client that is not closed.
    bool maySend() const { return socket_ && !closed_; }
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);

    void yield(STTStreamEvent event) { continuation_.yield(std::move(event)); }
    void finishEvents() { continuation_.finish(); }
    void logFailure(const char* format, const QString& description) const;

    bool closed() const noexcept { return closed_; }
    // Marks the client closed and closes the connection with 1001, without ending the event stream.
    void closeConnection();

    const QUrl& endpoint() const noexcept { return connection_.endpoint; }
    const QString& apiKey() const noexcept { return apiKey_; }
    const QString& model() const noexcept { return model_; }
    const QString& language() const noexcept { return language_; }

private:
    using StreamPair = std::pair<AsyncStream<STTStreamEvent>, AsyncStream<STTStreamEvent>::Continuation>;
    WebSocketSTTClient(STTConnection connection, QString apiKey, QString model, const QString& languageCode,
                       const QLoggingCategory& category, StreamPair stream);

    void onSocketEvent(SocketEvent event);
    void sendFailed(const std::optional<QString>& failure);

    STTConnection connection_;
    const QString apiKey_;
    const QString model_;
    const QString language_;
    const QLoggingCategory& category_;
    AsyncStream<STTStreamEvent> events_;
    AsyncStream<STTStreamEvent>::Continuation continuation_;
    std::unique_ptr<ProviderSocket> socket_;
    bool closed_ = false;
};

}  // namespace pelm
