#pragma once
// The dictation engine of engine mode "byok": streams one dictation's audio to the user's own
// speech-to-text provider, turns its partial and committed transcripts into interim texts, and when the
// capture has ended runs at most one pass of the user's own language model over the final transcript
// (clean-up in a tone, translation, or the wand). Audio and keys go only to those providers.
//
// Events of one dictation: sessionStarted; interim texts; then exactly one closing group: an "STT" error,
// or one final llmChunk, or "LLM_PROCESSING" followed by a final llmChunk or a "TRANSLATE" error. Used
// once; main thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "audio/AudioFrame.h"
#include "audio/DictationEngine.h"
#include "byok/BYOKEndpoints.h"
#include "byok/BYOKLLMClient.h"
#include "byok/ProviderHttp.h"
#include "byok/STTStreamClient.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "storage/OwnKeyProviders.h"

namespace pelm {

// The streaming client of `provider`, reaching it at its endpoint in `endpoints`.
std::unique_ptr<STTStreamClient> makeSTTClient(BYOKSTTProvider provider, const QString& apiKey,
                                               const QString& model, const QString& languageCode,
                                               Clock& clock, const BYOKEndpoints& endpoints);

class BYOKDictationSession final : public DictationEngine {
public:
    struct Options {
        BYOKSTTProvider sttProvider = BYOKSTTProvider::elevenlabs;
        QString sttModel;
        QString sttKey;
        BYOKLLMProvider llmProvider = BYOKLLMProvider::openai;
        QString llmModel;
        QString llmKey;  // empty when the pass is off
        bool llmEnabled = false;
        BYOKDictationMode dictationMode = BYOKDictationMode::myStyle;
        QStringList dictionary;
        QString languageCode = QStringLiteral("en-US");
        QString targetLanguage;  // English name of the language to translate into; empty: no translation
        bool isWand = false;
        QString wandContext;  // the text selected when the wand started; may be empty
    };

    // Makes the provider clients from the options. `http` and `clock` must outlive the session.
    BYOKDictationSession(Options options, Clock& clock, ProviderHttp& http, const BYOKEndpoints& endpoints);
    // With given clients (tests).
    BYOKDictationSession(Options options, Clock& clock, std::unique_ptr<STTStreamClient> stt,
                         std::unique_ptr<BYOKLLMClient> llm);
    ~BYOKDictationSession() override;

    AsyncStream<TranscriptEvent>& incoming() override { return incoming_; }
    QCoro::Task<> run() override;

    // One captured frame: buffered, and sent once the connection is up and 8000 bytes have gathered.
    void append(const AudioFrame& frame);
    // How long endCapture() waits at most for the provider's last transcript.
    static constexpr std::chrono::seconds kFinalTranscriptLimit{5};

    // The capture has stopped: sends the rest, tells the provider, and waits at most kFinalTranscriptLimit
    // for its last transcript (less after 0.9 s without news), then closes the client.
    void endCapture();
    // Ends the dictation as soon as it can without reporting more: closes the client, and a run that has
    // not reached the language model leaves it out.
    void cancel();

private:
    // What the finalize wait reads; it holds this weakly, so a session gone before it wakes is left alone.
    // The run holds it strongly: the clients outlive their last answer even when the session does not.
    struct Shared {
        std::unique_ptr<STTStreamClient> stt;
        std::unique_ptr<BYOKLLMClient> llm;
        Clock::TimePoint lastEventAt;
        std::optional<QString> sttFailed;  // the provider's first failure
        std::stop_source cancelled;        // cancel() or the destructor: nothing more is reported
        bool sessionGone = false;          // the run may not touch the session any more
        bool runActive = false;
    };
    using StreamPair = std::pair<AsyncStream<TranscriptEvent>, AsyncStream<TranscriptEvent>::Continuation>;

    BYOKDictationSession(Options options, Clock& clock, std::unique_ptr<STTStreamClient> stt,
                         std::unique_ptr<BYOKLLMClient> llm, StreamPair stream);

    void flush();
    static QCoro::Task<> awaitFinalTranscript(std::weak_ptr<Shared> shared, Clock& clock,
                                              std::stop_token stop);
    void handle(const STTStreamEvent& event);
    QCoro::Task<> runSteps(std::shared_ptr<Shared> shared);
    QCoro::Task<> languageModelPass(std::shared_ptr<Shared> shared, QString raw);
    QString finalTranscript() const;
    QString friendlySTTError(const QString& message) const;
    void send(TranscriptEvent event) { continuation_.yield(std::move(event)); }

    Options options_;
    Clock& clock_;
    std::shared_ptr<Shared> shared_;
    AsyncStream<TranscriptEvent> incoming_;
    AsyncStream<TranscriptEvent>::Continuation continuation_;
    QByteArray pcmBuffer_;
    bool started_ = false;
    QString committedText_;
    QString latestPartial_;
    TaskScope finalizeScope_;
};

}  // namespace pelm
