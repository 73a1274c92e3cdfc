#pragma once
// Deepgram's live transcription: audio as binary messages, the end of audio as {"type":"CloseStream"},
// and the end of the connection after that as `done`.

#include "byok/STTStreamClient.h"

namespace pelm {

class DeepgramSTTClient final : public WebSocketSTTClient {
public:
    DeepgramSTTClient(STTConnection connection, QString apiKey, QString model, const QString& languageCode);

    void sendAudio(const QByteArray& pcm) override;
    void finishAudio() override;

    // The failure text for a connection that ended on its own.
    static QString connectionErrorDescription(const SocketFailure& failure);

private:
    std::optional<QUrl> url() const override;
    HeaderList headers() const override;
    QString badURLText() const override { return QStringLiteral("bad Deepgram URL"); }
    void handle(const QByteArray& text) override;
    void connectionEnded(const SocketFailure& failure) override;

    bool finishing_ = false;
};

}  // namespace pelm
