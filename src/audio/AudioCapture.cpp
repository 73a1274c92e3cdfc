/*
 * Bridges a microphone that calls back on its own thread to coroutines that read streams. start()
 * opens the recording with Tap as its listener and waits for one StartOutcome, which Tap yields on
 * the first delivery or an early failure. From then on Tap turns each non-empty buffer into one
 * level and whatever frames it completes. A failure after the start goes through end() instead,
 * which stores the reason and finishes the streams. The atomics and the failure mutex cover the
 * state both threads touch.
 */
#include "audio/AudioCapture.h"

#include <span>
#include <utility>

#include "audio/AudioConstants.h"
#include "audio/CaptureMessages.h"
#include "audio/FrameCutter.h"
#include "audio/SampleLevels.h"
#include "core/Logging.h"

PELM_LOGGING_CATEGORY(lcAudioCapture, PELM_SUBSYSTEM_LIBRARY, "AudioCapture")

namespace pelm {

// The microphone's listener: runs on the microphone's thread, where it alone touches its members.
class AudioCapture::Tap final : public MicrophoneListener {
public:
    explicit Tap(AudioCapture& capture) : capture_(capture) {}

    void sourceSelected(const MicrophoneSource& source) override {
        source_ = source;
        capture_.trace_->sourceSelected(source);
    }

    // The exchange returns the old flag, so only the first call answers the waiting start(). Later
    // calls follow a source change and are just logged and traced.
    void recordingStarted(const MicrophoneSource& /*source*/) override {
        capture_.running_ = true;
        if (!std::exchange(started_, true)) {
            capture_.startOutcomes_.producer.yield(StartOutcome{});
            return;
        }
        qCInfo(lcAudioCapture) << "AudioCapture restarted after configuration change";
        capture_.trace_->restartedAfterConfigurationChange(capture_.running_);
    }

    void audio(std::span<const std::uint8_t> pcm) override {
        // A 1000-byte buffer counts as 1000 / 2 = 500 samples. With nothing left over from before,
        // its first 800 bytes make a frame and the other 200 wait for the next buffer.
        const std::size_t samples = pcm.size() / AudioConstants::bytesPerSample;
        capture_.trace_->bufferReceived(samples, static_cast<double>(AudioConstants::sampleRate),
                                        peakLevel(pcm));
        // An empty buffer is traced but yields no level.
        if (samples == 0) {
            return;
        }
        capture_.amplitudes_.producer.yield(rmsLevel(pcm));
        cutter_.append(pcm, [this](AudioFrame frame) { capture_.frames_.producer.yield(std::move(frame)); });
    }

    void sourceChanging(bool stillRecording) override {
        // Read once, because the main thread may change it between the log line and the trace.
        const bool wantsRunning = capture_.wantsRunning_;
        qCInfo(lcAudioCapture).noquote()
            << QStringLiteral(
                   "AVAudioEngineConfigurationChange — rebuilding tap + converter (wantsRunning=%1)")
                   .arg(wantsRunning ? "true" : "false");
        capture_.trace_->configurationChange(wantsRunning, stillRecording);
        // Stays false until recordingStarted() reports the new source. The cutter is left alone,
        // so frame numbering and leftover bytes carry over.
        capture_.running_ = false;
    }

    void failed(const MicrophoneError& error) override {
        capture_.running_ = false;
        const CaptureError captureError = toCaptureError(error);
        // Before the first delivery start() is still waiting and throws this error itself, so
        // failure() stays empty.
        if (!started_) {
            capture_.startOutcomes_.producer.yield(StartOutcome{captureError, error.text});
            return;
        }
        qCCritical(lcAudioCapture).noquote()
            << "failed to rebuild capture after config change:" << QString::fromStdString(error.text);
        capture_.trace_->rebuildFailed(error.text);
        capture_.end(captureError);
    }

private:
    CaptureError toCaptureError(const MicrophoneError& error) const {
        switch (error.kind) {
            case MicrophoneError::Kind::sourceUnusable:
                return CaptureError::formatUnsupported(
                    "input format unusable (sr=" + traceNumber(static_cast<double>(source_.sampleRate)) +
                    ", ch=" + std::to_string(source_.channels) + ")");
            case MicrophoneError::Kind::formatRefused:
                return CaptureError::converterUnavailable();
            case MicrophoneError::Kind::noSoundServer:
                return CaptureError::engineStartFailed(error.text, started_
                                                                       ? captureMessages::kSoundServerStopped
                                                                       : captureMessages::kNoSoundServer);
            case MicrophoneError::Kind::noMicrophone:
                return CaptureError::engineStartFailed(
                    error.text, started_ ? captureMessages::kMicrophoneLost : captureMessages::kNoMicrophone);
            // Shares the general error below the switch.
            case MicrophoneError::Kind::unavailable:
                break;
        }
        return CaptureError::engineStartFailed(error.text, captureMessages::kMicrophoneUnavailable);
    }

    AudioCapture& capture_;
    FrameCutter cutter_;
    MicrophoneSource source_;
    bool started_ = false;  // the first source has delivered: later starts are restarts
};

AudioCapture::AudioCapture(Microphone& microphone, std::shared_ptr<TraceWriter> trace)
    : trace_(std::make_unique<CaptureTrace>(std::move(trace)))
    , microphone_(microphone)
    , tap_(std::make_unique<Tap>(*this)) {}

AudioCapture::~AudioCapture() {
    // Goes first, so that Tap makes no more calls while the streams finish.
    recording_.reset();
    finishStreams();
}

QCoro::Task<> AudioCapture::start() {
    wantsRunning_ = true;
    if (recording_) {
        co_return;
    }
    try {
        // Tap may answer before the wait below begins; the unbounded channel keeps that outcome
        // until it is read.
        recording_ = microphone_.record(*tap_);
    } catch (const std::runtime_error& error) {
        trace_->engineStartFailed(error.what());
        throw CaptureError::engineStartFailed(error.what(), captureMessages::kMicrophoneUnavailable);
    }
    std::optional<StartOutcome> outcome = co_await startOutcomes_.stream.next();
    // The channel finished without an outcome, because stop() ran during the wait.
    if (!outcome) {
        outcome = StartOutcome{CaptureError::engineStartFailed("stopped before the microphone started",
                                                               captureMessages::kMicrophoneUnavailable),
                               "stopped before the microphone started"};
    }
    if (outcome->error) {
        trace_->engineStartFailed(outcome->description);
        recording_.reset();
        throw *outcome->error;
    }
    qCDebug(lcAudioCapture) << "AudioCapture started";
    trace_->engineStarted(running_);
}

void AudioCapture::stop() {
    wantsRunning_ = false;
    if (recording_) {
        recording_.reset();  // the audio thread has stopped when this returns
        // True only if the microphone was still delivering, so a capture that had already failed
        // logs no stop here.
        if (running_.exchange(false)) {
            qCDebug(lcAudioCapture) << "AudioCapture stopped";
        }
    }
    trace_->engineStopped();
    // Reached even when nothing was recording, so consumers' loops end after a failed start too.
    finishStreams();
    startOutcomes_.producer.finish();  // a start() still waiting gives up
}

std::optional<CaptureError> AudioCapture::failure() const {
    std::lock_guard lock(failureMutex_);
    return failure_;
}

// On the audio thread: the capture cannot go on. The failure is set before the streams finish, so a
// consumer that sees the end also sees why.
void AudioCapture::end(const CaptureError& error) {
    {
        // The lock covers only the assignment, so a consumer woken by the finish can call
        // failure() without finding it held.
        std::lock_guard lock(failureMutex_);
        failure_ = error;
    }
    finishStreams();
}

// A capture that fails and is then stopped comes through here twice, first on the audio thread, so
// finishing must tolerate repetition.
void AudioCapture::finishStreams() {
    frames_.producer.finish();
    amplitudes_.producer.finish();
}

}  // namespace pelm
