#include "app/controller/ModeEngines.h"

#include <stdexcept>
#include <stop_token>
#include <utility>

#include "audio/Pacer.h"
#include "whisper/OfflineDictationSession.h"

namespace pelm {
namespace {

constexpr std::int64_t kFrameDurationMs = 25;
constexpr std::int64_t kMaxQueueDepthMs = 3000;
const QString kSpokenLanguage = QStringLiteral("en-US");

// The pacer keeps the frames captured while the call (re)connects and hands them out in real time.
class CloudEngine final : public SessionEngine {
public:
    CloudEngine(GatewayClient& gateway, DictationSession::Options options, Clock& clock)
        : pacer_(kFrameDurationMs, kMaxQueueDepthMs)
        , session_(gateway, pacer_, std::move(options), clock)
        , longestRun_(longestRunAfterStop(gateway.config())) {}

    Kind kind() const override { return Kind::cloud; }
    DictationEngine& engine() override { return session_; }
    void accept(const AudioFrame& frame) override { pacer_.enqueue(frame); }
    QCoro::Task<> closeInput() override {
        pacer_.closeCapture();
        co_return;
    }
    std::int64_t peakQueueDepthMs() const override { return pacer_.snapshot().peakQueueDepthMs; }
    Clock::Duration longestRunAfterInput() const override { return longestRun_; }
    // The session bounds its own wait for the gateway after the stop request; nothing to add.
    void cancel() override {}

private:
    // A stop may find the session pausing before its last retry and then connecting anew; the audio
    // queued in the pacer (at most its bound) still goes out in real time, and then the gateway has its
    // wait after the stop request.
    static Clock::Duration longestRunAfterStop(const GatewayClient::Config& config) {
        return DictationSession::kRetryDelays.back() + config.connectTimeout +
               std::chrono::milliseconds(kMaxQueueDepthMs) + config.replyTimeoutAfterStop;
    }

    Pacer pacer_;  // first: the session drains it until its last moment
    DictationSession session_;
    const Clock::Duration longestRun_;
};

class OnDeviceEngine final : public SessionEngine {
public:
    OnDeviceEngine(std::filesystem::path modelURL, std::optional<QString> language,
                   OfflineDictationSession::Runtime runtime)
        : session_(std::move(modelURL), std::move(language), std::move(runtime), cancel_.get_token()) {}

    Kind kind() const override { return Kind::offline; }
    DictationEngine& engine() override { return session_; }
    void accept(const AudioFrame& frame) override {
        recorded_ += std::chrono::milliseconds(frame.durationMs());
        session_.append(frame);
    }
    QCoro::Task<> closeInput() override {
        session_.endCapture();
        co_return;
    }
    Clock::Duration longestRunAfterInput() const override {
        return kOnDeviceRunWait + recorded_ * kOnDeviceSlowestPassPerAudioSecond;
    }
    // Stops waiting and aborts whisper.cpp at its next check.
    void cancel() override { cancel_.request_stop(); }

private:
    std::stop_source cancel_;  // first: the session holds its token
    OfflineDictationSession session_;
    std::chrono::milliseconds recorded_{0};
};

class OwnKeyEngine final : public SessionEngine {
public:
    OwnKeyEngine(BYOKDictationSession::Options options, Clock& clock, ProviderHttp& http,
                 const BYOKEndpoints& endpoints)
        : session_(std::move(options), clock, http, endpoints)
        // The provider's last transcript, then one language-model request.
        , longestRun_(BYOKDictationSession::kFinalTranscriptLimit + http.timeLimit()) {}

    Kind kind() const override { return Kind::byok; }
    DictationEngine& engine() override { return session_; }
    void accept(const AudioFrame& frame) override { session_.append(frame); }
    QCoro::Task<> closeInput() override {
        session_.endCapture();
        co_return;
    }
    Clock::Duration longestRunAfterInput() const override { return longestRun_; }
    // The session bounds its own wait for the provider's last transcript and its requests; a cancel ends
    // its wait for the provider at once, so the run does not stay suspended after the controller.
    void cancel() override { session_.cancel(); }

private:
    BYOKDictationSession session_;
    const Clock::Duration longestRun_;
};

bool isWand(const EngineRequest& request) {
    return request.source == SessionSource::wand;
}

}  // namespace

DictationSession::Options cloudOptions(const EngineRequest& request) {
    return DictationSession::Options{
        .languageCode = kSpokenLanguage,
        .interimResults = true,
        .llmMode = isWand(request) ? QStringLiteral("WAND") : QStringLiteral("MY_STYLE"),
        .targetLanguage = request.targetLanguage,
        .dictionary = request.dictionary,
        .supportsLocalTools = false,
        .isWandMode = isWand(request),
        .wandContext = request.wandContext,
    };
}

BYOKDictationSession::Options ownKeyOptions(const EngineRequest& request) {
    const StoredEngineSettings& settings = request.settings;
    return BYOKDictationSession::Options{
        .sttProvider = settings.byokSTTProvider,
        .sttModel = settings.byokSTTModel,
        .sttKey = request.sttKey,
        .llmProvider = settings.byokLLMProvider,
        .llmModel = settings.byokLLMModel,
        .llmKey = settings.byokLLMEnabled ? request.llmKey : QString(),
        .llmEnabled = settings.byokLLMEnabled,
        .dictationMode = settings.byokDictationMode,
        .dictionary = request.dictionary,
        .languageCode = kSpokenLanguage,
        .targetLanguage = request.targetLanguage,
        .isWand = isWand(request),
        .wandContext = request.wandContext,
    };
}

std::unique_ptr<SessionEngine> ModeEngineFactory::make(const EngineRequest& request) {
    switch (request.settings.mode) {
        case EngineMode::server:
            return std::make_unique<CloudEngine>(services_.gateway, cloudOptions(request), services_.clock);
        case EngineMode::local:
            if (!request.model) {
                throw std::invalid_argument("an on-device dictation needs its model");
            }
            // The session gets no other setting: no vocabulary, translation or wand on the device.
            return std::make_unique<OnDeviceEngine>(
                request.modelURL, request.model->languageCode(),
                OfflineDictationSession::Runtime{.worker = services_.whisperWorker});
        case EngineMode::byok:
            return std::make_unique<OwnKeyEngine>(ownKeyOptions(request), services_.clock, services_.http,
                                                  services_.endpoints);
    }
    throw std::invalid_argument("unknown engine mode");
}

}  // namespace pelm
