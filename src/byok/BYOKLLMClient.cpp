/*
 * Turns a system and a user prompt into one HTTP request and the provider's JSON answer into
 * trimmed text. Both clients follow the same path: request builds the call, the shared transport
 * sends it, replyText checks the answer and extracts the text, and complete rejects a blank
 * result. Failures found in the answer leave as BYOKLLMError. The factory picks the client and
 * address, and three of the four providers share the chat-completions client.
 */
#include "byok/BYOKLLMClient.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <QStringDecoder>

#include "byok/BYOKLLMError.h"

namespace pelm {
namespace {

using nlohmann::json;

constexpr double kTemperature = 0.3;
// A reply that reaches this limit ends with stop_reason "max_tokens", which replyText turns into
// an error.
constexpr int kAnthropicMaxTokens = 2048;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Steps 2 to 4 of reading an answer: an HTTP response with a success status and a JSON object body.
json successObject(const ProviderReply& reply) {
    // A negative status stands for a reply that carries no usable HTTP status, so its body is not
    // looked at.
    if (reply.status < 0) {
        throw BYOKLLMError::malformedResponse();
    }
    if (reply.status < 200 || reply.status > 299) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString body = decoder(reply.body);
        // The body travels with the error only if it is valid UTF-8; otherwise the status goes
        // alone.
        throw BYOKLLMError::badStatus(reply.status, decoder.hasError() ? QString() : body);
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object. A 204 with an
    // empty body therefore passes the status check and ends as malformed.
    json object =
        json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), nullptr, false);
    if (!object.is_object()) {
        throw BYOKLLMError::malformedResponse();
    }
    return object;
}

// True for an empty array, so a caller that needs a first element must test for emptiness itself.
bool allObjects(const json& array) {
    return std::all_of(array.begin(), array.end(), [](const json& element) { return element.is_object(); });
}

QString trimmedOrThrow(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        throw BYOKLLMError::emptyResponse();
    }
    return trimmed;
}

QByteArray bytes(const json& body) {
    return QByteArray::fromStdString(body.dump());
}

}  // namespace

OpenAICompatibleLLMClient::OpenAICompatibleLLMClient(ProviderHttp& http, QString baseURL, QString model,
                                                     QString apiKey, QString productWebAddress)
    : http_(http)
    , baseURL_(std::move(baseURL))
    , model_(std::move(model))
    , apiKey_(std::move(apiKey))
    , productWebAddress_(std::move(productWebAddress)) {}

ProviderRequest OpenAICompatibleLLMClient::request(const QString& system, const QString& user) const {
    // Brace lists of name and value pairs become JSON objects; json::array states that the
    // messages are a list.
    const json body = {
        {"model", utf8(model_)},
        {"temperature", kTemperature},
        {"messages", json::array({{{"role", "system"}, {"content", utf8(system)}},
                                  {{"role", "user"}, {"content", utf8(user)}}})},
    };
    // The address is joined as text, so the base must not end in a slash: "/v1" gives
    // "/v1/chat/completions".
    return ProviderRequest{
        QUrl(baseURL_ + QStringLiteral("/chat/completions")),
        QByteArrayLiteral("POST"),
        {{"Content-Type", "application/json"},
         {"Authorization", "Bearer " + apiKey_.toUtf8()},
         {"HTTP-Referer", productWebAddress_.toUtf8()},
         {"X-Title", "Pelm"}},
        bytes(body),
    };
}

// Uses the first choice only, but every choice must be an object or the whole answer is malformed.
QString OpenAICompatibleLLMClient::replyText(const ProviderReply& reply) {
    const json object = successObject(reply);
    const auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array() || choices->empty() || !allObjects(*choices)) {
        throw BYOKLLMError::malformedResponse();
    }
    const json& first = choices->front();
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) {
        throw BYOKLLMError::malformedResponse();
    }
    const auto content = message->find("content");
    // A null content fails here, before the length check, so it counts as malformed even if the
    // reply was cut off.
    if (content == message->end() || !content->is_string()) {
        throw BYOKLLMError::malformedResponse();
    }
    // A reply stopped by the length limit is only the start of the text the user asked for.
    const auto finishReason = first.find("finish_reason");
    // Comparing JSON of another type with a string gives false, so a null finish_reason passes as
    // not truncated.
    if (finishReason != first.end() && *finishReason == "length") {
        throw BYOKLLMError::truncatedResponse();
    }
    return QString::fromStdString(content->get<std::string>());
}

QCoro::Task<QString> OpenAICompatibleLLMClient::complete(QString system, QString user) {
    const ProviderReply reply = co_await http_.send(request(system, user));
    // Blank text is judged last, so a cut-off reply is reported as truncated even when its text is
    // blank.
    co_return trimmedOrThrow(replyText(reply));
}

AnthropicLLMClient::AnthropicLLMClient(ProviderHttp& http, QUrl api, QString model, QString apiKey)
    : http_(http), api_(std::move(api)), model_(std::move(model)), apiKey_(std::move(apiKey)) {}

// The system prompt is a top-level field here, not a message with its own role as in the
// chat-completions body.
ProviderRequest AnthropicLLMClient::request(const QString& system, const QString& user) const {
    const json body = {
        {"model", utf8(model_)},
        {"max_tokens", kAnthropicMaxTokens},
        {"temperature", kTemperature},
        {"system", utf8(system)},
        {"messages", json::array({{{"role", "user"}, {"content", utf8(user)}}})},
    };
    return ProviderRequest{
        appendPath(api_, QStringLiteral("/v1/messages")),
        QByteArrayLiteral("POST"),
        {{"Content-Type", "application/json"},
         {"x-api-key", apiKey_.toUtf8()},
         {"anthropic-version", "2023-06-01"}},
        bytes(body),
    };
}

QString AnthropicLLMClient::replyText(const ProviderReply& reply) {
    const json object = successObject(reply);
    const auto content = object.find("content");
    // An empty list is accepted here; it yields empty text, which complete then reports as an
    // empty response.
    if (content == object.end() || !content->is_array() || !allObjects(*content)) {
        throw BYOKLLMError::malformedResponse();
    }
    const auto stopReason = object.find("stop_reason");
    if (stopReason != object.end() && *stopReason == "max_tokens") {
        throw BYOKLLMError::truncatedResponse();
    }
    std::string text;
    // Text blocks are joined without a separator, so "Hel" and "lo" give "Hello". Blocks of other
    // types are skipped, not treated as errors.
    for (const json& block : *content) {
        const auto type = block.find("type");
        const auto blockText = block.find("text");
        if (type != block.end() && *type == "text" && blockText != block.end() && blockText->is_string()) {
            text += blockText->get<std::string>();
        }
    }
    return QString::fromStdString(text);
}

QCoro::Task<QString> AnthropicLLMClient::complete(QString system, QString user) {
    // The prompts are taken by value, so the coroutine owns them while it waits. The client and
    // its transport must outlive that wait.
    const ProviderReply reply = co_await http_.send(request(system, user));
    co_return trimmedOrThrow(replyText(reply));
}

std::unique_ptr<BYOKLLMClient> BYOKLLMFactory::make(BYOKLLMProvider provider, const QString& model,
                                                    const QString& apiKey, ProviderHttp& http,
                                                    const BYOKEndpoints& endpoints) {
    // Captures by reference, which is enough because it is called only before make returns.
    const auto chatClient = [&](const QString& base) {
        return std::make_unique<OpenAICompatibleLLMClient>(http, base, model, apiKey,
                                                           endpoints.productWebAddress);
    };
    switch (provider) {
        case BYOKLLMProvider::openai:
            return chatClient(endpoints.openAIBase);
        case BYOKLLMProvider::grok:
            return chatClient(endpoints.xAIBase);
        case BYOKLLMProvider::openrouter:
            return chatClient(endpoints.openRouterBase);
        case BYOKLLMProvider::anthropic:
            return std::make_unique<AnthropicLLMClient>(http, endpoints.anthropicAPI, model, apiKey);
    }
    // Reached only by a provider value the switch does not list; it gets the same client as
    // openai, so the result is never null.
    return chatClient(endpoints.openAIBase);
}

}  // namespace pelm
