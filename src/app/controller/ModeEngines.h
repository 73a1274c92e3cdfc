#pragma once
// The engine of one dictation, by engine mode: the cloud session over the gateway with its pacer
// ("server"), the on-device whisper session ("local"), the own-key session ("byok"), each behind
// SessionEngine. The start describes the dictation in an EngineRequest; the factory builds a fresh engine
// for it.

#include <filesystem>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "app/controller/SessionEngine.h"
#include "byok/BYOKDictationSession.h"
#include "byok/BYOKEndpoints.h"
#include "byok/ProviderHttp.h"
#include "core/Clock.h"
#include "core/WorkerThread.h"
#include "hotkey/HotkeyEvents.h"
#include "network/DictationSession.h"
#include "network/GatewayClient.h"
#include "storage/StoredEngineSettings.h"
#include "whisper/WhisperModel.h"

namespace pelm {

// What the start knows of a dictation when it builds the engine.
struct EngineRequest {
    SessionSource source = SessionSource::ptt;
    StoredEngineSettings settings;  // its mode picks the engine
    QStringList dictionary;         // the custom vocabulary
    QString targetLanguage;         // English name of the translation target; empty: no translation
    QString wandContext;            // the selected text for the wand; may be empty
    QString sttKey;                 // own keys, read by the start
    QString llmKey;
    std::optional<WhisperModel> model;  // the installed on-device model
    std::filesystem::path modelURL;     // and its file
};

// The cloud session's start options for the dictation.
DictationSession::Options cloudOptions(const EngineRequest& request);
// The own-key session's options; the language-model key only when clean-up is on.
BYOKDictationSession::Options ownKeyOptions(const EngineRequest& request);

class SessionEngineFactory {
public:
    virtual ~SessionEngineFactory() = default;
    virtual std::unique_ptr<SessionEngine> make(const EngineRequest& request) = 0;
};

// The application's factory. Every service must outlive the engines it makes.
class ModeEngineFactory final : public SessionEngineFactory {
public:
    struct Services {
        GatewayClient& gateway;
        ProviderHttp& http;
        BYOKEndpoints endpoints;  // from the user's settings
        WorkerThread& whisperWorker;
        Clock& clock;
    };

    explicit ModeEngineFactory(Services services) : services_(std::move(services)) {}

    // Throws std::invalid_argument for mode "local" without a model.
    std::unique_ptr<SessionEngine> make(const EngineRequest& request) override;

private:
    Services services_;
};

}  // namespace pelm
