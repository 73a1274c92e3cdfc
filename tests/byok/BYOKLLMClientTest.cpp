// The language-model clients without a network: the request of each provider, and how an answer is
// read (checks in the order the user sees their errors), with the error texts.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "byok/BYOKLLMClient.h"
#include "byok/BYOKLLMError.h"
#include "core/Clock.h"

namespace pelm {
namespace {

using nlohmann::json;

// Compares names byte for byte, so the case has to match, and returns the first hit. The marker
// for a missing header differs from an empty value, which lets a test assert that a header was not
// sent.
QByteArray header(const ProviderRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            return value;
        }
    }
    return "<absent>";
}

// One row of the provider table. The flag picks the concrete client class to cast to, because
// request() is called on that class and not through the pointer the factory returns.
struct ProviderCase {
    BYOKLLMProvider provider;
    const char* url;
    bool anthropic;
};

// Builds requests without sending them. The endpoints keep their default values, so the addresses
// compared are the ones used when nothing is overridden. The clock comes before http, which is
// constructed from it.
class BYOKLLMRequests : public ::testing::Test {
protected:
    ManualClock clock;
    ProviderHttp http{clock};
    BYOKEndpoints endpoints;
};

TEST_F(BYOKLLMRequests, EachProviderGetsItsAddressHeadersAndBody) {
    const std::vector<ProviderCase> cases{
        {BYOKLLMProvider::openai, "https://api.openai.com/v1/chat/completions", false},
        {BYOKLLMProvider::grok, "https://api.x.ai/v1/chat/completions", false},
        {BYOKLLMProvider::openrouter, "https://openrouter.ai/api/v1/chat/completions", false},
        {BYOKLLMProvider::anthropic, "https://api.anthropic.com/v1/messages", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto client =
            BYOKLLMFactory::make(c.provider, QStringLiteral("m-1"), QStringLiteral("sk-1"), http, endpoints);
        ProviderRequest request;
        if (c.anthropic) {
            // The cast gives null if the factory chose another class, and the ASSERT then leaves
            // the test before the pointer is used.
            auto* anthropic = dynamic_cast<AnthropicLLMClient*>(client.get());
            ASSERT_NE(anthropic, nullptr);
            request = anthropic->request(QStringLiteral("sys"), QStringLiteral("usr"));
            EXPECT_EQ(header(request, "x-api-key"), "sk-1");
            EXPECT_EQ(header(request, "anthropic-version"), "2023-06-01");
            // The key travels in one header only: x-api-key here, Authorization for the chat
            // clients. Each branch checks that the other's header is absent.
            EXPECT_EQ(header(request, "Authorization"), "<absent>");
            // Parsed before comparing, so member order and spacing do not matter, but an extra or
            // missing member does. Here the system prompt is a top-level member and max_tokens is
            // sent.
            EXPECT_EQ(json::parse(request.body.toStdString()),
                      json::parse(R"({"model":"m-1","max_tokens":2048,"temperature":0.3,"system":"sys",
                                      "messages":[{"role":"user","content":"usr"}]})"));
        } else {
            auto* chat = dynamic_cast<OpenAICompatibleLLMClient*>(client.get());
            ASSERT_NE(chat, nullptr);
            request = chat->request(QStringLiteral("sys"), QStringLiteral("usr"));
            EXPECT_EQ(header(request, "Authorization"), "Bearer sk-1");
            // This branch runs for three providers, so the two app headers are expected on OpenAI
            // and Grok requests as well as on OpenRouter ones.
            EXPECT_EQ(header(request, "HTTP-Referer"), "https://pelm.app");
            EXPECT_EQ(header(request, "X-Title"), "Pelm");
            EXPECT_EQ(header(request, "x-api-key"), "<absent>");
            // In this format the system prompt is the first message, and there is no max_tokens
            // member.
            EXPECT_EQ(json::parse(request.body.toStdString()),
                      json::parse(R"({"model":"m-1","temperature":0.3,"messages":[
                                      {"role":"system","content":"sys"},{"role":"user","content":"usr"}]})"));
        }
        EXPECT_EQ(request.url.toString(), QString::fromLatin1(c.url));
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
    }
}

// What reading an answer gives: the text, or the error's description.
template <typename Client>
QString outcome(int status, const QByteArray& body) {
    try {
        // The prefix keeps a reply apart from an error with the same words. The trimming is done
        // here, so replyText() may return surrounding blanks; an exception of another type is not
        // caught and fails the test.
        return QStringLiteral("text:") + Client::replyText(ProviderReply{status, body}).trimmed();
    } catch (const BYOKLLMError& error) {
        return QStringLiteral("error:") + error.description();
    }
}

// The first two fields become the ProviderReply, and the third is the prefixed string that
// outcome() must return.
struct ReplyCase {
    int status;
    QByteArray body;
    QString expected;
};

TEST(BYOKLLMReplies, ChatCompletions) {
    // Longer than the quoting limit: the row with status 500 expects 200 of these 300 characters.
    const QString longBody(300, QLatin1Char('x'));
    // The status is judged before the body: "not json" is malformed with 200 but quoted as a
    // provider error with 400. One bad element spoils the whole list, so the stray 3 rejects a
    // reply whose first choice reads well. A finish_reason of "length" turns readable text into an
    // error, so half an answer is not passed on.
    const std::vector<ReplyCase> cases{
        {200, R"({"choices":[{"message":{"content":"  Hello.\n"}}]})", "text:Hello."},
        {200, R"({"choices":[]})", "error:Malformed response from provider"},
        {200, R"({"choices":[{"message":{"content":"hi"}}, 3]})", "error:Malformed response from provider"},
        {200, R"({"choices":[{"message":{"content":7}}]})", "error:Malformed response from provider"},
        {200, R"({"choices":[{"message":{"content":"cut"},"finish_reason":"length"}]})",
         "error:Response from provider was cut off"},
        {200, R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})", "text:ok"},
        {200, "not json", "error:Malformed response from provider"},
        {200, R"({"choices":[{"message":{"content":"Hel)", "error:Malformed response from provider"},
        {400, "not json", "error:Provider error 400: not json"},
        {401, "", "error:Key rejected (401)"},
        {403, "", "error:Key rejected (403)"},
        {429, "", "error:Rate limited / quota exceeded"},
        {500, longBody.toUtf8(), "error:Provider error 500: " + longBody.left(200)},
        {-1, "", "error:Malformed response from provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(outcome<OpenAICompatibleLLMClient>(c.status, c.body), c.expected);
    }
}

TEST(BYOKLLMReplies, AnthropicMessages) {
    // Text blocks are joined with nothing between them, "Hi " and "there" giving "Hi there", and
    // the tool_use block is skipped. An empty content list is a valid empty answer, unlike an
    // empty choices list in the chat format; a missing list or an element that is not an object is
    // malformed.
    const std::vector<ReplyCase> cases{
        {200,
         R"({"content":[{"type":"text","text":"Hi "},{"type":"tool_use","id":"x"},{"type":"text","text":"there"}]})",
         "text:Hi there"},
        {200, R"({"content":[]})", "text:"},
        {200, R"({"id":"x"})", "error:Malformed response from provider"},
        {200, R"({"content":["text"]})", "error:Malformed response from provider"},
        {200, R"({"content":[{"type":"text","text":"Half"}],"stop_reason":"max_tokens"})",
         "error:Response from provider was cut off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(outcome<AnthropicLLMClient>(c.status, c.body), c.expected);
    }
}

TEST(BYOKLLMError, QuotesTheBodyByUserPerceivedCharacters) {
    // Each flag is one character made of two code points (four UTF-16 units).
    QString flags;
    // One flag more than the limit of 200, so exactly one has to be dropped.
    for (int i = 0; i < 201; ++i) {
        flags += QStringLiteral("🇩🇪");
    }
    const QString text = BYOKLLMError::badStatus(502, flags).description();
    // left() counts UTF-16 units, so 200 flags are 800 of the 804 units. A cut at 200 units would
    // keep only 50 flags, and a cut at an odd place could split one.
    EXPECT_EQ(text, QStringLiteral("Provider error 502: ") + flags.left(200 * 4));
    EXPECT_EQ(BYOKLLMError::transport(QStringLiteral("down")).description(),
              QStringLiteral("Network error: down"));
}

}  // namespace
}  // namespace pelm
