#pragma once
// ElevenLabs realtime speech to text: audio as JSON text with Base64 data, the end of audio as an empty
// committing chunk. Provider failure messages leave the connection open; this client never yields `done`.
// A refused handshake is reported by its status in the provider's words, not in Qt's.

#include "byok/STTStreamClient.h"

namespace pelm {

class ElevenLabsSTTClient final : public WebSocketSTTClient {
public:
    ElevenLabsSTTClient(STTConnection connection, QString apiKey, QString model, const QString& languageCode);

    void sendAudio(const QByteArray& pcm) override;
    void finishAudio() override;

private:
    std::optional<QUrl> url() const override;
    HeaderList headers() const override;
    QString badURLText() const override { return QStringLiteral("bad ElevenLabs URL"); }
    void handle(const QByteArray& text) override;
    void connectionEnded(const SocketFailure& failure) override;

    void sendChunk(const QByteArray& pcm, bool commit);
};

// The realtime endpoint's path, shared with the key check.
inline constexpr const char* kElevenLabsRealtimePath = "/v1/speech-to-text/realtime";

// What a realtime handshake refused with the HTTP `status` means, for the dictation and the key check alike.
QString elevenLabsRefusalText(int status);

}  // namespace pelm
