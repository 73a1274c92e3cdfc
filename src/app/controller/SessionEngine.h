#pragma once
// One dictation's engine as the controller drives it, whatever its kind: the engine itself (its events
// and its run), how a captured frame reaches it, how its input is closed when the capture stops, how long
// its run may go on after that, and how a run that overstays the stop's wait is told to give up. The
// start makes one per dictation; the cloud kind also owns its pacer.

#include <chrono>
#include <cstdint>

#include <QCoroTask>

#include "audio/AudioFrame.h"
#include "audio/DictationEngine.h"
#include "core/Clock.h"

namespace pelm {

class SessionEngine {
public:
    enum class Kind { cloud, offline, byok };

    // What the stop adds to an engine's own limits before it gives up on the run.
    static constexpr std::chrono::seconds kRunWaitMargin{5};
    // Whisper runs the whole recording in one pass after the stop and has no bound of its own, so the
    // bound grows with the recording: the model's load and a short dictation's pass, plus a pass over
    // the audio this many times slower than real time (a small machine that other programs keep busy).
    // Only a run that went wrong outlasts it; a slow one still delivers.
    static constexpr std::chrono::seconds kOnDeviceRunWait{120};
    static constexpr int kOnDeviceSlowestPassPerAudioSecond = 10;

    virtual ~SessionEngine() = default;

    virtual Kind kind() const = 0;
    virtual DictationEngine& engine() = 0;

    // Hands one captured frame to the engine (the cloud kind queues it in its pacer).
    virtual void accept(const AudioFrame& frame) = 0;

    // No more frames: the engine finishes what it has and its run returns. Does not wait for the run.
    virtual QCoro::Task<> closeInput() = 0;

    // The highest pacer queue depth of the dictation in milliseconds; 0 for the kinds without a pacer.
    virtual std::int64_t peakQueueDepthMs() const { return 0; }

    // Asks a run that the stop stopped waiting for to end as soon as it can; it must not report more.
    virtual void cancel() = 0;

    // The longest the run may go on once its input is closed, by the engine's own limits.
    virtual Clock::Duration longestRunAfterInput() const = 0;

    // How long the stop waits for the run after closing its input: never less than the engine itself may
    // take, so that only a run gone wrong is given up on.
    Clock::Duration runWaitLimit() const { return longestRunAfterInput() + kRunWaitMargin; }
};

}  // namespace pelm
