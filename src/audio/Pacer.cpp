/*
 * Holds captured frames in a bounded queue and lets one coroutine send them on a timed schedule.
 * enqueue() and closeCapture() change the queue state and wake the drain if it is waiting; the
 * drain takes frames from the front and puts back one it could not send. There is no lock: the
 * state may change at each co_await, but not between them.
 */
#include "audio/Pacer.h"

#include <stdexcept>
#include <string>

#include "core/Sleep.h"

namespace pelm {
namespace {

std::size_t queueCapacity(std::int64_t frameDurationMs, std::int64_t maxQueueDepthMs) {
    if (frameDurationMs <= 0) {
        throw std::invalid_argument("Pacer: the frame duration must be positive, not " +
                                    std::to_string(frameDurationMs) + " ms");
    }
    // The division rounds down: a bound of 100 ms with frames of 30 ms gives 3 frames.
    const std::int64_t frames = maxQueueDepthMs / frameDurationMs;
    if (frames < 1) {
        throw std::invalid_argument("Pacer: a bound of " + std::to_string(maxQueueDepthMs) +
                                    " ms holds no frame of " + std::to_string(frameDurationMs) + " ms");
    }
    return static_cast<std::size_t>(frames);
}

// Marks the pacer as draining for the lifetime of one drain.
class DrainClaim {
public:
    explicit DrainClaim(bool& draining) : draining_(draining) {
        if (draining_) {
            throw std::logic_error("Pacer: a drain is already running");
        }
        draining_ = true;
    }
    ~DrainClaim() { draining_ = false; }
    DrainClaim(const DrainClaim&) = delete;
    DrainClaim& operator=(const DrainClaim&) = delete;

private:
    bool& draining_;
};

}  // namespace

// The capacity is computed as an argument to the other constructor, so invalid values throw before
// any member exists.
Pacer::Pacer(std::int64_t frameDurationMs, std::int64_t maxQueueDepthMs)
    : Pacer(frameDurationMs, queueCapacity(frameDurationMs, maxQueueDepthMs),
            AsyncStream<Wake>::make(Buffering::newest(1))) {}

Pacer::Pacer(std::int64_t frameDurationMs, std::size_t capacity, WakeChannel wakeChannel)
    : frameDurationMs_(frameDurationMs)
    , frameDuration_(std::chrono::milliseconds(frameDurationMs))
    , capacity_(capacity)
    , wakeUps_(std::move(wakeChannel.first))
    , wake_(std::move(wakeChannel.second)) {}

void Pacer::enqueue(AudioFrame frame) {
    if (captureClosed_) {
        return;
    }
    queue_.push_back(std::move(frame));
    while (queue_.size() > capacity_) {
        queue_.pop_front();
        ++stats_.framesDroppedOverflow;
    }
    setDepth();
    // The peak is taken after the overflow was dropped, so it cannot exceed the capacity times the
    // frame duration.
    stats_.peakQueueDepthMs = std::max(stats_.peakQueueDepthMs, stats_.queueDepthMs);
    wakeDrain();
}

void Pacer::closeCapture() {
    captureClosed_ = true;
    wakeDrain();
}

QCoro::Task<> Pacer::drain(Clock& clock, Send send, std::stop_token stop) {
    // The claim lives in the coroutine's frame, so it is released on return, on an exception and
    // when a suspended drain is destroyed.
    const DrainClaim claim(draining_);
    nextSendAt_ = clock.now();
    while (!stop.stop_requested()) {
        if (!queue_.empty()) {
            // The frame leaves the queue before the wait, so an overflow in enqueue() meanwhile
            // cannot drop the frame that is about to be sent.
            AudioFrame frame = takeFront();
            if (clock.now() < *nextSendAt_) {
                const bool waited = co_await sleepUntil(clock, *nextSendAt_, stop);
                if (!waited) {
                    putBack(std::move(frame));
                    co_return;
                }
            }
            try {
                // The sender gets a copy, because the original is needed for putBack() if the send
                // throws.
                co_await send(frame);
            } catch (...) {
                putBack(std::move(frame));
                throw;
            }
            ++stats_.framesEmitted;
            *nextSendAt_ += frameDuration_;
            // With frames of 25 ms, a frame due at 100 makes the next one due at 125. If the send
            // ends at 145, the lag of 20 is kept and the next frame goes at once to catch up; if
            // it ends at 160, the lag of 35 is too large and the schedule restarts at 160.
            if (clock.now() - *nextSendAt_ > frameDuration_) {
                nextSendAt_ = clock.now();
            }
            continue;
        }
        // Checked only when the queue is empty, so frames queued before the close are still sent.
        if (captureClosed_) {
            co_return;
        }
        drainWaiting_ = true;
        co_await wakeUps_.next(stop);
        // wakeDrain() has already cleared the flag if it ended the wait, but a stop request ends
        // it without doing so.
        drainWaiting_ = false;
    }
}

AudioFrame Pacer::takeFront() {
    AudioFrame frame = std::move(queue_.front());
    queue_.pop_front();
    setDepth();
    return frame;
}

// A frame the drain could not send is the oldest one there is: it goes back to the front, and is the one
// dropped if the queue filled up meanwhile.
void Pacer::putBack(AudioFrame frame) {
    queue_.push_front(std::move(frame));
    // One removal is enough, since the queue was within its capacity before the push.
    if (queue_.size() > capacity_) {
        queue_.pop_front();
        ++stats_.framesDroppedOverflow;
    }
    setDepth();
}

void Pacer::setDepth() {
    stats_.queueDepthMs = static_cast<std::int64_t>(queue_.size()) * frameDurationMs_;
}

void Pacer::wakeDrain() {
    // Clearing the flag here means that a burst of frames signals a waiting drain once; a busy
    // drain needs no signal because it looks at the queue again by itself.
    if (std::exchange(drainWaiting_, false)) {
        wake_.yield(Wake{});
    }
}

}  // namespace pelm
