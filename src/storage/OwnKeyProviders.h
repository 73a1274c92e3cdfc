#pragma once
// The providers of the own-key engine and its clean-up tones, with the fixed facts the rest of Pelm
// needs about each: the stored text, the name shown to the user, the model a newly chosen provider starts
// with, the page where the user makes a key, and the keychain account under which that key is kept.

#include <array>
#include <string_view>
#include <utility>

#include <QString>
#include <QUrl>

#include "storage/RawValueEnum.h"

namespace pelm {

enum class BYOKSTTProvider { elevenlabs, deepgram, cartesia };
enum class BYOKLLMProvider { openai, anthropic, grok, openrouter };
enum class BYOKDictationMode { myStyle, email, notes, chat };

template <>
struct RawValues<BYOKSTTProvider> {
    static constexpr std::array<std::pair<BYOKSTTProvider, std::string_view>, 3> table{{
        {BYOKSTTProvider::elevenlabs, "elevenlabs"},
        {BYOKSTTProvider::deepgram, "deepgram"},
        {BYOKSTTProvider::cartesia, "cartesia"},
    }};
};

template <>
struct RawValues<BYOKLLMProvider> {
    static constexpr std::array<std::pair<BYOKLLMProvider, std::string_view>, 4> table{{
        {BYOKLLMProvider::openai, "openai"},
        {BYOKLLMProvider::anthropic, "anthropic"},
        {BYOKLLMProvider::grok, "grok"},
        {BYOKLLMProvider::openrouter, "openrouter"},
    }};
};

template <>
struct RawValues<BYOKDictationMode> {
    static constexpr std::array<std::pair<BYOKDictationMode, std::string_view>, 4> table{{
        {BYOKDictationMode::myStyle, "MY_STYLE"},
        {BYOKDictationMode::email, "EMAIL"},
        {BYOKDictationMode::notes, "NOTES"},
        {BYOKDictationMode::chat, "CHAT"},
    }};
};

QString displayName(BYOKSTTProvider provider);
QString displayName(BYOKLLMProvider provider);
QString displayName(BYOKDictationMode mode);

QString defaultModel(BYOKSTTProvider provider);
QString defaultModel(BYOKLLMProvider provider);

// What the user needs for a working speech-to-text key, ending with the recommended model.
QString setupHint(BYOKSTTProvider provider);

// "byok.stt.<stored text>" and "byok.llm.<stored text>".
QString keychainAccount(BYOKSTTProvider provider);
QString keychainAccount(BYOKLLMProvider provider);

// The host of each provider's web console, where keys are made. A setting: the real consoles by default.
struct ProviderConsoleHosts {
    QString elevenlabs = QStringLiteral("elevenlabs.io");
    QString deepgram = QStringLiteral("console.deepgram.com");
    QString cartesia = QStringLiteral("play.cartesia.ai");
    QString openai = QStringLiteral("platform.openai.com");
    QString anthropic = QStringLiteral("console.anthropic.com");
    QString grok = QStringLiteral("console.x.ai");
    QString openrouter = QStringLiteral("openrouter.ai");
};

// The https address of the page on which the user makes a key for `provider`.
QUrl setupURL(BYOKSTTProvider provider, const ProviderConsoleHosts& hosts = {});
QUrl setupURL(BYOKLLMProvider provider, const ProviderConsoleHosts& hosts = {});

}  // namespace pelm
