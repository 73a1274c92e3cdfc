#pragma once
// Pacer: the bounded queue between microphone capture and the cloud stream. Capture delivers frames in
// bursts; the pacer keeps them (dropping the oldest beyond its bound, measured in milliseconds of audio)
// and releases them to a sender at the pace of real time, so that a stream that reconnects picks up what
// was captured meanwhile without sending it in one burst. One pacer serves one dictation.
//
// Confined to the main thread. A drain gives the thread up while it sleeps, sends or waits for frames,
// so enqueue() and closeCapture() go on meanwhile. At most one drain runs at a time; the pacer must
// outlive it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include <QCoroTask>

#include "audio/AudioFrame.h"
#include "core/AsyncStream.h"
#include "core/Clock.h"

namespace pelm {

class Pacer {
public:
    struct Stats {
        std::int64_t queueDepthMs = 0;            // frames waiting × frame duration
        std::uint64_t framesEmitted = 0;          // frames the sender accepted
        std::uint64_t framesDroppedOverflow = 0;  // oldest frames dropped because the queue was full
        std::int64_t peakQueueDepthMs = 0;        // the highest depth an enqueue reached
    };

    // Hands one frame to the stream; throws when it could not.
    using Send = std::function<QCoro::Task<>(AudioFrame)>;

    // The queue holds maxQueueDepthMs / frameDurationMs frames (truncated). Throws std::invalid_argument
    // unless the frame duration is positive and the bound holds at least one frame.
    Pacer(std::int64_t frameDurationMs, std::int64_t maxQueueDepthMs);
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    const Stats& stats() const noexcept { return stats_; }
    Stats snapshot() const noexcept { return stats_; }
    bool isCaptureClosed() const noexcept { return captureClosed_; }

    // Adds a captured frame at the back; beyond the bound the oldest frame is dropped and counted.
    // Ignored once the capture is closed.
    void enqueue(AudioFrame frame);

    // No more frames will come: a drain sends what is queued and returns. Calling it again does nothing.
    void closeCapture();

    // Sends the queued frames through `send` on a real-time schedule that starts now: the first at once,
    // each next one frame duration after the previous one was due; a drain more than one frame behind
    // starts a new schedule at the present. Returns once the capture is closed and every frame is sent,
    // or as soon as `stop` is requested (a frame taken for sending then goes back to the front of the
    // queue). Rethrows what `send` throws, after putting that frame back at the front, so that the next
    // drain sends it first. Throws std::logic_error when another drain is running.
    [[nodiscard]] QCoro::Task<> drain(Clock& clock, Send send, std::stop_token stop = {});

private:
    struct Wake {};
    using WakeChannel = std::pair<AsyncStream<Wake>, AsyncStream<Wake>::Continuation>;

    Pacer(std::int64_t frameDurationMs, std::size_t capacity, WakeChannel wakeChannel);
    AudioFrame takeFront();
    void putBack(AudioFrame frame);
    void setDepth();
    void wakeDrain();

    const std::int64_t frameDurationMs_;
    const Clock::Duration frameDuration_;
    const std::size_t capacity_;
    std::deque<AudioFrame> queue_;
    std::optional<Clock::TimePoint> nextSendAt_;
    bool captureClosed_ = false;
    bool draining_ = false;
    bool drainWaiting_ = false;
    // The waiting drain's wake-up: one pending signal at most.
    AsyncStream<Wake> wakeUps_;
    AsyncStream<Wake>::Continuation wake_;
    Stats stats_;
};

}  // namespace pelm
