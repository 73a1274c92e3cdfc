/*
 * Looks up fixed facts about each provider: a private facts overload maps an enum value to a
 * constant record, and the public functions turn its fields into Qt text. A record stores only
 * which member of ProviderConsoleHosts to read, so setupURL combines it with the caller's hosts.
 * Keychain accounts bypass the records and use the stored enum text, so a new display name leaves
 * them unchanged.
 */
#include "storage/OwnKeyProviders.h"

namespace pelm {
namespace {

struct STTFacts {
    const char* displayName;
    const char* defaultModel;
    const char* keyPagePath;
    // Ends with a space, since setupHint appends the model name directly.
    const char* hint;
    // A pointer to member: setupURL applies it to the hosts it is given, so a changed host setting
    // needs no change here.
    QString ProviderConsoleHosts::*host;
};

struct LLMFacts {
    const char* displayName;
    const char* defaultModel;
    const char* keyPagePath;
    QString ProviderConsoleHosts::*host;
};

// The records are function statics, built once, so the returned reference stays valid after the
// call. Without a default label, compilers can warn when a new provider lacks a case.
const STTFacts& facts(BYOKSTTProvider provider) {
    static const STTFacts elevenlabs{
        "ElevenLabs", "scribe_v2_realtime", "/app/settings/api-keys",
        "Create an ElevenLabs key with Speech-to-Text access. Recommended model: ",
        &ProviderConsoleHosts::elevenlabs};
    static const STTFacts deepgram{
        "Deepgram", "nova-3", "/project/_/keys",
        "Create a Deepgram key with Usage permission. Recommended model: ", &ProviderConsoleHosts::deepgram};
    static const STTFacts cartesia{
        "Cartesia", "ink-whisper", "/keys",
        "Create a Cartesia key and confirm Ink streaming access. Recommended model: ",
        &ProviderConsoleHosts::cartesia};
    switch (provider) {
        case BYOKSTTProvider::elevenlabs:
            return elevenlabs;
        case BYOKSTTProvider::deepgram:
            return deepgram;
        case BYOKSTTProvider::cartesia:
            return cartesia;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return elevenlabs;
}

const LLMFacts& facts(BYOKLLMProvider provider) {
    static const LLMFacts openai{"OpenAI", "gpt-4o", "/api-keys", &ProviderConsoleHosts::openai};
    static const LLMFacts anthropic{"Anthropic", "claude-sonnet-4-20250514", "/settings/keys",
                                    &ProviderConsoleHosts::anthropic};
    static const LLMFacts grok{"Grok (xAI)", "grok-2-latest", "/", &ProviderConsoleHosts::grok};
    static const LLMFacts openrouter{"OpenRouter", "openai/gpt-4o", "/settings/keys",
                                     &ProviderConsoleHosts::openrouter};
    switch (provider) {
        case BYOKLLMProvider::openai:
            return openai;
        case BYOKLLMProvider::anthropic:
            return anthropic;
        case BYOKLLMProvider::grok:
            return grok;
        case BYOKLLMProvider::openrouter:
            return openrouter;
    }
    return openai;
}

// The path must start with a slash, because QUrl treats a host followed by a relative path as
// invalid.
QUrl consolePage(const QString& host, const char* path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QString::fromUtf8(path));
    return url;
}

template <typename Enum>
QString raw(Enum value) {
    const auto text = rawValue(value);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString displayName(BYOKSTTProvider provider) {
    return QString::fromUtf8(facts(provider).displayName);
}

QString displayName(BYOKLLMProvider provider) {
    return QString::fromUtf8(facts(provider).displayName);
}

QString displayName(BYOKDictationMode mode) {
    switch (mode) {
        case BYOKDictationMode::myStyle:
            return QStringLiteral("My Style");
        case BYOKDictationMode::email:
            return QStringLiteral("Email");
        case BYOKDictationMode::notes:
            return QStringLiteral("Notes");
        case BYOKDictationMode::chat:
            return QStringLiteral("Chat");
    }
    // A value outside the enumerators gives a null string here, whereas a provider falls back to a
    // record.
    return {};
}

QString defaultModel(BYOKSTTProvider provider) {
    return QString::fromUtf8(facts(provider).defaultModel);
}

QString defaultModel(BYOKLLMProvider provider) {
    return QString::fromUtf8(facts(provider).defaultModel);
}

QString setupHint(BYOKSTTProvider provider) {
    // For deepgram the text ends in "Recommended model: nova-3."
    return QString::fromUtf8(facts(provider).hint) + defaultModel(provider) + QLatin1Char('.');
}

// Changing the stored text or the prefix would leave keys already saved under the old account
// name.
QString keychainAccount(BYOKSTTProvider provider) {
    return QStringLiteral("byok.stt.") + raw(provider);
}

QString keychainAccount(BYOKLLMProvider provider) {
    return QStringLiteral("byok.llm.") + raw(provider);
}

QUrl setupURL(BYOKSTTProvider provider, const ProviderConsoleHosts& hosts) {
    const auto& f = facts(provider);
    return consolePage(hosts.*(f.host), f.keyPagePath);
}

QUrl setupURL(BYOKLLMProvider provider, const ProviderConsoleHosts& hosts) {
    const auto& f = facts(provider);
    return consolePage(hosts.*(f.host), f.keyPagePath);
}

}  // namespace pelm
