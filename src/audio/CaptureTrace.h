#pragma once
// The microphone capture's trace ("pelm-audio.log"): its lines, and the cadence of the per-buffer lines
// (the first buffer, then every 40th with the loudest raw sample of those 40 buffers).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/TraceWriter.h"
#include "platform/Microphone.h"

namespace pelm {

// A number as trace lines show it: the shortest plain decimal that reads back to the same value, with a
// fractional part for floating-point values ("48000.0", "0.0123", "0.0").
std::string traceNumber(double value);
std::string traceNumber(float value);

class CaptureTrace {
public:
    explicit CaptureTrace(std::shared_ptr<TraceWriter> writer);

    // One buffer from the microphone, with the loudest of its samples (0…1). Only from the audio thread.
    void bufferReceived(std::uint64_t frames, double sampleRate, float rawPeak);
    // Buffers received so far.
    std::uint64_t buffers() const noexcept { return buffers_.load(std::memory_order_relaxed); }

    void sourceSelected(const MicrophoneSource& source);
    void engineStarted(bool isRunning);
    void engineStartFailed(const std::string& description);
    void engineStopped();
    void configurationChange(bool wantsRunning, bool isRunning);
    void restartedAfterConfigurationChange(bool isRunning);
    void rebuildFailed(const std::string& description);

private:
    std::shared_ptr<TraceWriter> writer_;
    std::atomic<std::uint64_t> buffers_ = 0;
    float windowPeak_ = 0.0f;  // the loudest raw sample since the last periodic line; audio thread only
};

}  // namespace pelm
