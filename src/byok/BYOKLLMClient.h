#pragma once
// The user's own language model: one non-streaming HTTPS request per call, no retry. Two wire formats:
// chat completions (OpenAI, xAI Grok, OpenRouter) and Anthropic messages. The factory picks the client
// by provider. Every failure of an exchange is thrown as BYOKLLMError.

#include <memory>

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include "byok/BYOKEndpoints.h"
#include "byok/ProviderHttp.h"
#include "storage/OwnKeyProviders.h"

namespace pelm {

class BYOKLLMClient {
public:
    virtual ~BYOKLLMClient() = default;

    // The model's reply, trimmed of white space and never empty.
    [[nodiscard]] virtual QCoro::Task<QString> complete(QString system, QString user) = 0;
};

// OpenAI's chat-completions format, spoken by OpenAI, xAI and OpenRouter.
class OpenAICompatibleLLMClient final : public BYOKLLMClient {
public:
    OpenAICompatibleLLMClient(ProviderHttp& http, QString baseURL, QString model, QString apiKey,
                              QString productWebAddress);

    const QString& baseURL() const noexcept { return baseURL_; }
    ProviderRequest request(const QString& system, const QString& user) const;
    // The reply text of a chat-completions answer, untrimmed; throws on a malformed or cut-off answer.
    static QString replyText(const ProviderReply& reply);

    QCoro::Task<QString> complete(QString system, QString user) override;

private:
    ProviderHttp& http_;
    QString baseURL_;
    QString model_;
    QString apiKey_;
    QString productWebAddress_;
};

// Anthropic's messages format.
class AnthropicLLMClient final : public BYOKLLMClient {
public:
    AnthropicLLMClient(ProviderHttp& http, QUrl api, QString model, QString apiKey);

    ProviderRequest request(const QString& system, const QString& user) const;
    static QString replyText(const ProviderReply& reply);

    QCoro::Task<QString> complete(QString system, QString user) override;

private:
    ProviderHttp& http_;
    QUrl api_;
    QString model_;
    QString apiKey_;
};

namespace BYOKLLMFactory {

// Model and key are used unchanged. `http` must outlive the client.
std::unique_ptr<BYOKLLMClient> make(BYOKLLMProvider provider, const QString& model, const QString& apiKey,
                                    ProviderHttp& http, const BYOKEndpoints& endpoints);

}  // namespace BYOKLLMFactory

}  // namespace pelm
