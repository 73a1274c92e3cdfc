/*
 * Collects captured audio on one side and turns it into transcript events on the other. append()
 * fills samples_ until endCapture() sets captureClosed_ and finishes the stream that run() waits
 * on. run() then moves the samples into a job for the whisper worker and resumes with a
 * transcript, an empty result for a cancellation, or an exception. Each return from run() comes
 * after finish(), so a reader of incoming() sees the stream end.
 */
#include "whisper/OfflineDictationSession.h"

#include <exception>
#include <string>

#include "core/Logging.h"
#include "whisper/WhisperError.h"
#include "whisper/WhisperLogging.h"

namespace pelm {
namespace {

const QString kTranscribing = QStringLiteral("TRANSCRIBING");
const QString kOfflineCode = QStringLiteral("OFFLINE");
const QString kOfflineMessage = QStringLiteral("On-device transcription failed");

}  // namespace

OfflineDictationSession::OfflineDictationSession(std::filesystem::path modelURL,
                                                 std::optional<QString> language, Runtime runtime,
                                                 std::stop_token cancel)
    : OfflineDictationSession(std::move(modelURL), std::move(language), std::move(runtime), std::move(cancel),
                              AsyncStream<CaptureEnd>::make(Buffering::newest(1)),
                              AsyncStream<TranscriptEvent>::make(Buffering::unbounded())) {}

// Takes each stream paired with its continuation, so both ends of a channel come from one make()
// call. samples_ reads its limit from runtime_, because the parameter has been moved from by then;
// runtime_ must therefore stay declared before samples_.
OfflineDictationSession::OfflineDictationSession(std::filesystem::path modelURL,
                                                 std::optional<QString> language, Runtime runtime,
                                                 std::stop_token cancel, CaptureEndChannel captureEnd,
                                                 EventChannel events)
    : modelURL_(std::move(modelURL))
    , language_(std::move(language))
    , runtime_(std::move(runtime))
    , cancel_(std::move(cancel))
    , samples_(std::make_shared<CapturedAudio>(runtime_.maxSamples))
    , captureEnd_(std::move(captureEnd.first))
    , captureEndSignal_(std::move(captureEnd.second))
    , incoming_(std::move(events.first))
    , incomingContinuation_(std::move(events.second)) {}

void OfflineDictationSession::append(const AudioFrame& frame) {
    if (captureClosed_) {
        return;
    }
    const std::size_t dropped = samples_->append(frame.pcm());
    // Only the first loss is logged, while droppedSamples_ is still 0; with the default limit the
    // message says 3600 s.
    if (dropped > 0 && droppedSamples_ == 0) {
        qCWarning(lcOfflineDictation)
            << "the dictation is longer than the on-device engine keeps ("
            << runtime_.maxSamples / AudioConstants::sampleRate << "s); later audio is not transcribed";
    }
    droppedSamples_ += dropped;
}

void OfflineDictationSession::endCapture() {
    if (captureClosed_) {
        return;
    }
    captureClosed_ = true;
    // No value is sent: the finished stream alone ends the wait in run().
    captureEndSignal_.finish();
}

std::vector<float> OfflineDictationSession::snapshotSamples() const {
    // samples_ is null once run() has moved it into the worker's job. append() needs no such test,
    // since captureClosed_ is already true by then.
    return samples_ ? samples_->toFloats() : std::vector<float>{};
}

QCoro::Task<> OfflineDictationSession::run() {
    // 1. Wait for the end of the capture (at once when it has ended already).
    co_await captureEnd_.next(cancel_);
    if (cancel_.stop_requested()) {
        finish();
        co_return;
    }
    // 2. No audio: an empty final, without loading the model.
    if (samples_->empty()) {
        report(transcript::Final{});
        finish();
        co_return;
    }
    // 3. The transcription begins.
    report(transcript::Event{kTranscribing, QString()});
    // 4-5. On the whisper worker: load the model, transcribe every sample, read the text.
    auto transcribe = [loadContext = runtime_.loadContext, modelPath = modelURL_,
                       language = language_ ? std::optional(language_->toStdString()) : std::nullopt,
                       audio = std::move(samples_), stop = cancel_]() mutable -> std::optional<Transcript> {
        // A stop requested before the worker reaches this job spares the model load.
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        std::shared_ptr<TranscriptionContext> context = loadContext(modelPath);
        const std::vector<float> samples = audio->toFloats();
        audio.reset();  // the 16-bit copy is no longer needed: keep the peak low
        try {
            context->fullTranscribe(samples, language, stop);
        } catch (const WhisperError&) {
            // A stop makes whisper.cpp give up with an error code, which arrives here as the same
            // WhisperError as a real failure; only the token tells them apart.
            if (stop.stop_requested()) {
                return std::nullopt;  // aborted on request, not failed
            }
            throw;
        }
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        // Braced initialisers run from left to right, so the text is read before context is moved
        // away.
        return Transcript{context->transcription(), std::move(context)};
    };
    std::optional<Transcript> result;
    try {
        result = co_await runtime_.worker.run(std::move(transcribe));
    } catch (...) {
        qCWarning(lcOfflineDictation).noquote()
            << "on-device transcription failed:" << describeException(std::current_exception());
        report(transcript::ServerError{kOfflineCode, kOfflineMessage});
        finish();
        co_return;
    }
    if (!result) {
        qCInfo(lcOfflineDictation) << "on-device transcription cancelled";
        finish();
        co_return;
    }
    // 6. The transcript, then the context is freed on the worker.
    report(transcript::Final{result->text});
    // The move leaves result without its reference, so the reset inside the job drops it on the
    // worker and not here on the main thread.
    runtime_.worker.post([context = std::move(result->context)]() mutable { context.reset(); });
    finish();
}

void OfflineDictationSession::report(TranscriptEvent event) {
    incomingContinuation_.yield(std::move(event));
}

void OfflineDictationSession::finish() {
    incomingContinuation_.finish();
}

}  // namespace pelm
