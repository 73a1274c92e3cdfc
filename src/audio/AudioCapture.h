#pragma once
// AudioCapture: the microphone of one dictation, as a stream of 25 ms AudioFrames and a stream of input
// levels.
//
// The microphone (platform/Microphone.h) records the sound server's default source, converted by the
// server to 16 kHz mono 16-bit PCM. On the microphone's own thread each buffer it delivers is measured
// (one level per buffer, the RMS of its samples, 0…1, yielded before that buffer's frames) and cut into
// frames of exactly 800 bytes whose `seq` and `audioTimeMs` run on without gaps, also when the default
// source changes or the source in use goes away and the recording moves to the new default. When no
// microphone is left, or the sound server goes away, the capture ends: both streams finish and failure()
// tells why. It writes its trace through a TraceWriter, never to a file from the audio thread.
//
// Confined to the main thread (the streams may be consumed from any coroutine). A capture serves one
// dictation: start() it, consume the streams, stop() it; it is not started again. It must outlive a
// start() in progress.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QCoroTask>

#include "audio/AudioFrame.h"
#include "audio/CaptureError.h"
#include "audio/CaptureTrace.h"
#include "core/AsyncStream.h"
#include "platform/Microphone.h"

namespace pelm {

class AudioCapture {
public:
    using CaptureError = pelm::CaptureError;

    // Opens nothing yet. `microphone` and `trace` serve every capture the application makes.
    AudioCapture(Microphone& microphone, std::shared_ptr<TraceWriter> trace);
    // Stops the recording and finishes both streams, so that their consumers' loops end.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Every frame, in capture order; no frame is ever dropped. Finishes when the capture stops or fails.
    AsyncStream<AudioFrame>& frameStream() noexcept { return frames_.stream; }
    // One level per microphone buffer; keeps only the newest 4 while nobody reads. Finishes with the
    // frames.
    AsyncStream<float>& amplitudeStream() noexcept { return amplitudes_.stream; }

    // Starts recording the default source and returns once it delivers, without blocking the thread.
    // Throws CaptureError when it cannot: engineStartFailed (no sound server, no microphone, the source
    // refused), formatUnsupported (the source has no usable format), converterUnavailable (the server
    // cannot deliver the dictation format). Does nothing when already started.
    [[nodiscard]] QCoro::Task<> start();

    // Stops recording and finishes both streams. Frames and levels yielded before stay readable; bytes
    // short of a whole frame are dropped.
    void stop();

    // Why a started capture ended by itself (its streams have then finished), if it did.
    std::optional<CaptureError> failure() const;

private:
    // A stream together with its producer side.
    template <typename T>
    struct Channel {
        explicit Channel(Buffering buffering) : Channel(AsyncStream<T>::make(buffering)) {}
        AsyncStream<T> stream;
        typename AsyncStream<T>::Continuation producer;

    private:
        explicit Channel(std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> made)
            : stream(std::move(made.first)), producer(std::move(made.second)) {}
    };
    struct StartOutcome {
        std::optional<CaptureError> error;  // none: the microphone delivers
        std::string description;            // what went wrong, for the trace
    };
    class Tap;

    void end(const CaptureError& error);
    void finishStreams();

    std::unique_ptr<CaptureTrace> trace_;
    Channel<AudioFrame> frames_{Buffering::unbounded()};
    Channel<float> amplitudes_{Buffering::newest(4)};
    Channel<StartOutcome> startOutcomes_{Buffering::unbounded()};
    std::atomic<bool> wantsRunning_ = false;
    std::atomic<bool> running_ = false;  // the microphone delivers; written on the audio thread
    mutable std::mutex failureMutex_;
    std::optional<CaptureError> failure_;
    Microphone& microphone_;
    std::unique_ptr<Tap> tap_;                        // the microphone's listener
    std::unique_ptr<MicrophoneRecording> recording_;  // last: stopped before what it calls goes away
};

}  // namespace pelm
