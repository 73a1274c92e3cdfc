#pragma once
// OfflineDictationSession: the dictation engine of engine mode "local". It gathers the dictation's audio
// while the capture is open and, once the capture is closed, transcribes it in one pass with whisper.cpp
// and reports one final text. No interim texts, clean-up, vocabulary, translation or wand.
//
// Events of one session, in order: a final with the empty text alone (no audio was captured; no model
// is loaded), or the event "TRANSCRIBING" followed by exactly one of a final with the transcript (maybe
// empty) and the error "OFFLINE" ("On-device transcription failed": the model could not be loaded, or
// whisper.cpp failed). Then `incoming()` finishes. A cancelled session (its stop token) reports nothing
// more: it stops waiting, stops whisper.cpp through its abort callback, and finishes `incoming()`.
//
// Confined to the main thread. The model is loaded, the audio transcribed and the context freed on the
// whisper worker, a thread the sessions share and nothing else uses; the GUI thread never waits for it.
// The session must outlive its run().
//
// Memory: the audio is kept as 16-bit samples, 32,000 bytes per second of speech (1.92 MB a minute),
// up to `maxSamples` (one hour by default: 115.2 MB); later frames are dropped and logged. When the
// transcription starts, the samples become floats (4 bytes each) and the 16-bit copy is released.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "audio/AudioConstants.h"
#include "audio/AudioFrame.h"
#include "audio/DictationEngine.h"
#include "core/AsyncStream.h"
#include "core/WorkerThread.h"
#include "whisper/CapturedAudio.h"
#include "whisper/TranscriptionContext.h"
#include "whisper/WhisperContext.h"

namespace pelm {

class OfflineDictationSession final : public DictationEngine {
public:
    // One hour of audio.
    static constexpr std::size_t kMaxSamples = 60 * 60 * AudioConstants::sampleRate;

    // What every on-device session shares.
    struct Runtime {
        WorkerThread& worker;                                 // the whisper worker
        ContextLoader loadContext = &WhisperContext::create;  // how a model is loaded
        std::size_t maxSamples = kMaxSamples;
    };

    // `language` is the whisper.cpp language code to force ("en"), or nothing for detection.
    OfflineDictationSession(std::filesystem::path modelURL, std::optional<QString> language, Runtime runtime,
                            std::stop_token cancel = {});
    OfflineDictationSession(const OfflineDictationSession&) = delete;
    OfflineDictationSession& operator=(const OfflineDictationSession&) = delete;

    AsyncStream<TranscriptEvent>& incoming() override { return incoming_; }

    // Adds the frame's samples; ignored once the capture is closed.
    void append(const AudioFrame& frame);
    // Closes the capture and wakes a waiting run(). A second call does nothing.
    void endCapture();
    // The samples gathered so far, as floats, until run() takes them for the transcription.
    std::vector<float> snapshotSamples() const;

    // Waits for the end of the capture, transcribes, reports and finishes `incoming()`. Never throws.
    QCoro::Task<> run() override;

private:
    struct CaptureEnd {};
    struct Transcript {
        QString text;
        std::shared_ptr<TranscriptionContext> context;
    };

    using CaptureEndChannel = std::pair<AsyncStream<CaptureEnd>, AsyncStream<CaptureEnd>::Continuation>;
    using EventChannel = std::pair<AsyncStream<TranscriptEvent>, AsyncStream<TranscriptEvent>::Continuation>;

    OfflineDictationSession(std::filesystem::path modelURL, std::optional<QString> language, Runtime runtime,
                            std::stop_token cancel, CaptureEndChannel captureEnd, EventChannel events);

    void report(TranscriptEvent event);
    void finish();

    const std::filesystem::path modelURL_;
    const std::optional<QString> language_;
    Runtime runtime_;
    std::stop_token cancel_;
    std::shared_ptr<CapturedAudio> samples_;
    std::size_t droppedSamples_ = 0;
    bool captureClosed_ = false;
    AsyncStream<CaptureEnd> captureEnd_;
    AsyncStream<CaptureEnd>::Continuation captureEndSignal_;
    AsyncStream<TranscriptEvent> incoming_;
    AsyncStream<TranscriptEvent>::Continuation incomingContinuation_;
};

}  // namespace pelm
