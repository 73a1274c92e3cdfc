#pragma once
// Cartesia streaming speech to text: audio as binary messages, the end of audio as the bare commands
// "finalize" and "close"; the provider's "done" message becomes `done` without ending the stream.

#include "byok/STTStreamClient.h"

namespace pelm {

class CartesiaSTTClient final : public WebSocketSTTClient {
public:
    CartesiaSTTClient(STTConnection connection, QString apiKey, QString model, const QString& languageCode);

    void sendAudio(const QByteArray& pcm) override;
    void finishAudio() override;

private:
    std::optional<QUrl> url() const override;
    HeaderList headers() const override;
    QString badURLText() const override { return QStringLiteral("bad Cartesia URL"); }
    void handle(const QByteArray& text) override;
    void connectionEnded(const SocketFailure& failure) override;

    bool finishing_ = false;
};

}  // namespace pelm
