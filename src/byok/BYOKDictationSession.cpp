#include "byok/BYOKDictationSession.h"

#include "byok/BYOKLLMError.h"
#include "byok/BYOKLogging.h"
#include "byok/BYOKPrompts.h"
#include "byok/CartesiaSTTClient.h"
#include "byok/DeepgramSTTClient.h"
#include "byok/ElevenLabsSTTClient.h"
#include "core/Sleep.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

constexpr qsizetype kFlushBytes = 8000;  // 250 ms of 16 kHz, 16-bit, mono PCM
constexpr auto kQuietLimit = 900ms;
constexpr auto kPollInterval = 150ms;

// Leading and trailing spaces and tabs removed; line breaks stay.
QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) {
        return c == u' ' || c == u'\t';
    };
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// What a failed language-model call may put in the log: never the reply body, which can quote the
// dictated text.
QString loggable(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const BYOKLLMError*>(&error)) {
        if (failure->kind() == BYOKLLMError::Kind::badStatus) {
            return QStringLiteral("HTTP %1").arg(failure->status());
        }
        return failure->description();
    }
    return QString::fromUtf8(error.what());
}

}  // namespace

std::unique_ptr<STTStreamClient> makeSTTClient(BYOKSTTProvider provider, const QString& apiKey,
                                               const QString& model, const QString& languageCode,
                                               Clock& clock, const BYOKEndpoints& endpoints) {
    switch (provider) {
        case BYOKSTTProvider::deepgram:
            return std::make_unique<DeepgramSTTClient>(STTConnection{clock, endpoints.deepgramStreaming},
                                                       apiKey, model, languageCode);
        case BYOKSTTProvider::cartesia:
            return std::make_unique<CartesiaSTTClient>(STTConnection{clock, endpoints.cartesiaStreaming},
                                                       apiKey, model, languageCode);
        case BYOKSTTProvider::elevenlabs:
            break;
    }
    return std::make_unique<ElevenLabsSTTClient>(STTConnection{clock, endpoints.elevenLabsRealtime}, apiKey,
                                                 model, languageCode);
}

BYOKDictationSession::BYOKDictationSession(Options options, Clock& clock, ProviderHttp& http,
                                           const BYOKEndpoints& endpoints)
    : BYOKDictationSession(
          options, clock,
          makeSTTClient(options.sttProvider, options.sttKey, options.sttModel, options.languageCode, clock,
                        endpoints),
          BYOKLLMFactory::make(options.llmProvider, options.llmModel, options.llmKey, http, endpoints)) {}

BYOKDictationSession::BYOKDictationSession(Options options, Clock& clock,
                                           std::unique_ptr<STTStreamClient> stt,
                                           std::unique_ptr<BYOKLLMClient> llm)
    : BYOKDictationSession(std::move(options), clock, std::move(stt), std::move(llm),
                           AsyncStream<TranscriptEvent>::make()) {}

BYOKDictationSession::BYOKDictationSession(Options options, Clock& clock,
                                           std::unique_ptr<STTStreamClient> stt,
                                           std::unique_ptr<BYOKLLMClient> llm, StreamPair stream)
    : options_(std::move(options))
    , clock_(clock)
    , shared_(std::make_shared<Shared>())
    , incoming_(std::move(stream.first))
    , continuation_(std::move(stream.second))
    , finalizeScope_(lcBYOKDictation()) {
    shared_->stt = std::move(stt);
    shared_->llm = std::move(llm);
    shared_->lastEventAt = clock.now();
}

BYOKDictationSession::~BYOKDictationSession() {
    cancel();
    continuation_.finish();
    // The cancel has posted the resumption of a run waiting on the provider's events: it runs now, while
    // the members it reads still exist. A run waiting on the language model finds the session gone.
    ThreadHandle::runPendingUntil([shared = shared_.get()] { return !shared->runActive; });
    shared_->sessionGone = true;
}

void BYOKDictationSession::cancel() {
    shared_->cancelled.request_stop();
    finalizeScope_.requestStop();
    shared_->stt->close();
}

void BYOKDictationSession::append(const AudioFrame& frame) {
    pcmBuffer_ += frame.pcm();
    if (started_ && pcmBuffer_.size() >= kFlushBytes) {
        flush();
    }
}

void BYOKDictationSession::endCapture() {
    flush();
    shared_->stt->finishAudio();
    shared_->lastEventAt = clock_.now();
    finalizeScope_.launch(awaitFinalTranscript(shared_, clock_, finalizeScope_.stopToken()));
}

void BYOKDictationSession::flush() {
    if (!started_ || pcmBuffer_.isEmpty()) {
        return;
    }
    shared_->stt->sendAudio(std::exchange(pcmBuffer_, {}));
}

QCoro::Task<> BYOKDictationSession::awaitFinalTranscript(std::weak_ptr<Shared> weak, Clock& clock,
                                                         std::stop_token stop) {
    // 1. The deadline.
    const Clock::TimePoint deadline = clock.now() + kFinalTranscriptLimit;
    // 2. Wait while the provider still talks, at most until the deadline or a failure.
    while (true) {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared || clock.now() >= deadline || shared->sttFailed) {
            break;
        }
        if (clock.now() - shared->lastEventAt > kQuietLimit) {
            break;
        }
        const bool waited = co_await sleepFor(clock, kPollInterval, stop);
        if (!waited) {
            co_return;  // the events have ended already, or the session is going away
        }
    }
    // 3. Close the client, which ends its events.
    if (const std::shared_ptr<Shared> shared = weak.lock()) {
        shared->stt->close();
    }
}

QCoro::Task<> BYOKDictationSession::run() {
    const std::shared_ptr<Shared> shared = shared_;
    shared->runActive = true;
    co_await runSteps(shared);
    shared->runActive = false;
}

QCoro::Task<> BYOKDictationSession::runSteps(std::shared_ptr<Shared> shared) {
    STTStreamClient& stt = *shared->stt;
    // 1. Connect.
    try {
        stt.start();
    } catch (const std::exception& error) {
        qCCritical(lcBYOKDictation) << "STT start failed:" << error.what();
        send(transcript::ServerError{QStringLiteral("STT"), QStringLiteral("Couldn't connect to ") +
                                                                displayName(options_.sttProvider)});
        continuation_.finish();
        co_return;
    }
    // 2. Send everything buffered so far as one chunk.
    started_ = true;
    flush();
    // 3.
    send(transcript::SessionStarted{});
    // 4. The provider's events, until its stream ends or the dictation is cancelled.
    const std::stop_token cancelled = shared->cancelled.get_token();
    while (auto event = co_await stt.events().next(cancelled)) {
        handle(*event);
    }
    // 5. The finalize wait has nothing left to do.
    finalizeScope_.requestStop();
    if (cancelled.stop_requested()) {
        continuation_.finish();
        co_return;
    }
    // 6. A provider failure ends the dictation without text.
    if (shared->sttFailed) {
        send(transcript::ServerError{QStringLiteral("STT"), friendlySTTError(*shared->sttFailed)});
        continuation_.finish();
        co_return;
    }
    // 7. The transcript as it is, when there is nothing to do with it.
    const QString raw = finalTranscript();
    if (raw.isEmpty() || !options_.llmEnabled) {
        send(transcript::LlmChunk{raw, true, raw});
        continuation_.finish();
        co_return;
    }
    // 8. The language-model pass.
    co_await languageModelPass(shared, raw);
    if (shared->sessionGone) {
        co_return;
    }
    continuation_.finish();
}

void BYOKDictationSession::handle(const STTStreamEvent& event) {
    switch (event.kind) {
        case STTStreamEvent::Kind::partial: {
            latestPartial_ = event.text;
            shared_->lastEventAt = clock_.now();
            const QString partial = trimBlanks(event.text);
            QString shown = committedText_;
            if (!partial.isEmpty()) {
                shown = committedText_.isEmpty() ? partial : committedText_ + u' ' + partial;
            }
            send(transcript::Interim{shown, 0});
            break;
        }
        case STTStreamEvent::Kind::committed: {
            const QString committed = trimBlanks(event.text);
            if (!committed.isEmpty()) {
                committedText_ = committedText_.isEmpty() ? committed : committedText_ + u' ' + committed;
            }
            latestPartial_.clear();
            shared_->lastEventAt = clock_.now();
            send(transcript::Interim{committedText_, 1});
            break;
        }
        case STTStreamEvent::Kind::failed:
            // The first failure is the most specific: a provider that reported its error and then dropped
            // the connection is told by its own message, not by the drop.
            if (!shared_->sttFailed) {
                shared_->sttFailed = event.text;
            }
            shared_->lastEventAt = clock_.now();
            break;
        case STTStreamEvent::Kind::done:
            break;
    }
}

QCoro::Task<> BYOKDictationSession::languageModelPass(std::shared_ptr<Shared> shared, QString raw) {
    // 1. Announce it.
    send(transcript::Event{QStringLiteral("LLM_PROCESSING"), displayName(options_.llmProvider)});
    // 2. The prompts.
    QString system;
    QString user;
    if (options_.isWand) {
        system = BYOKPrompts::wandSystemPrompt(!options_.wandContext.isEmpty());
        user = BYOKPrompts::wandUserPrompt(options_.wandContext, raw);
    } else if (!options_.targetLanguage.isEmpty()) {
        system = BYOKPrompts::translationSystemPrompt(options_.targetLanguage, options_.dictionary);
        user = BYOKPrompts::dictationUserPrompt({}, raw);
    } else {
        system = BYOKPrompts::dictationSystemPrompt(options_.dictationMode, options_.dictionary);
        user = BYOKPrompts::dictationUserPrompt({}, raw);
    }
    // 3.-6. One request; a failed translation is an error, any other failure delivers the transcript. The
    // session may have gone, or the dictation been cancelled, while the model was answering.
    const bool translating = !options_.targetLanguage.isEmpty();
    std::optional<QString> reply;
    std::exception_ptr failure;
    try {
        reply = co_await shared->llm->complete(system, user);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (shared->sessionGone || shared->cancelled.stop_requested()) {
        co_return;
    }
    if (reply) {
        send(transcript::LlmChunk{*reply, true, *reply});
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (translating) {
            qCCritical(lcBYOKDictation) << "BYOK translation failed:" << loggable(error);
            send(transcript::ServerError{QStringLiteral("TRANSLATE"),
                                         QStringLiteral("Translation failed — try again")});
        } else {
            qCCritical(lcBYOKDictation) << "BYOK LLM failed, falling back to raw:" << loggable(error);
            send(transcript::LlmChunk{raw, true, raw});
        }
    }
}

QString BYOKDictationSession::finalTranscript() const {
    return (committedText_.isEmpty() ? latestPartial_ : committedText_).trimmed();
}

QString BYOKDictationSession::friendlySTTError(const QString& message) const {
    const QString lower = message.toLower();
    const QString name = displayName(options_.sttProvider);
    if (lower.contains(QStringLiteral("401")) || lower.contains(QStringLiteral("unauthorized")) ||
        lower.contains(QStringLiteral("invalid api key"))) {
        return name + QStringLiteral(" key rejected — check Settings");
    }
    return name + QStringLiteral(": ") + message;
}

}  // namespace pelm
