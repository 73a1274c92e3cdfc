#pragma once
// Where the own-key engine reaches each provider, with the providers' public addresses as defaults; the
// application reads overrides from its endpoints file, and tests point every client at a local server. A
// key is sent only to an address that is encrypted (https, wss) or on this computer (isSecureEndpoint).

#include <utility>
#include <vector>

#include <QString>
#include <QUrl>

namespace pelm {

struct BYOKEndpoints {
    // Language models: the chat-completions bases (requests go to base + "/chat/completions") and the
    // Anthropic API, whose messages live at "/v1/messages".
    QString openAIBase = QStringLiteral("https://api.openai.com/v1");
    QString xAIBase = QStringLiteral("https://api.x.ai/v1");
    QString openRouterBase = QStringLiteral("https://openrouter.ai/api/v1");
    QUrl anthropicAPI{QStringLiteral("https://api.anthropic.com")};
    // Sent as "HTTP-Referer" with every chat-completions request.
    QString productWebAddress = QStringLiteral("https://pelm.app");

    // Speech to text: the streaming hosts (wss) and the REST hosts used by the key checks.
    QUrl deepgramStreaming{QStringLiteral("wss://api.deepgram.com")};
    QUrl deepgramAPI{QStringLiteral("https://api.deepgram.com")};
    QUrl elevenLabsRealtime{QStringLiteral("wss://api.elevenlabs.io")};
    QUrl cartesiaStreaming{QStringLiteral("wss://api.cartesia.ai")};
    QUrl cartesiaAPI{QStringLiteral("https://api.cartesia.ai")};
};

// `base` with `path` appended to its own path.
QUrl appendPath(QUrl base, const QString& path);

// `url` with exactly these query items, in order, every name and value percent-encoded (only RFC 3986's
// unreserved characters stay as they are), so a typed model name cannot add or change an item.
QUrl withQuery(QUrl url, const std::vector<std::pair<QString, QString>>& items);

}  // namespace pelm
