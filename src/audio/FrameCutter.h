#pragma once
// Cuts a capture's converted PCM into AudioFrames of exactly AudioConstants::bytesPerFrame bytes,
// numbered with no gaps: `seq` 1, 2, 3 … and `audioTimeMs` 0, 25, 50 …, whatever the sizes of the
// buffers it is fed. Bytes short of a whole frame wait for the next buffer. Used from one thread at a time.

#include <cstdint>
#include <functional>
#include <span>

#include <QByteArray>

#include "audio/AudioFrame.h"

namespace pelm {

class FrameCutter {
public:
    FrameCutter();

    // Appends `pcm` and hands every frame it completes to `deliver`, in order.
    void append(std::span<const std::uint8_t> pcm, const std::function<void(AudioFrame)>& deliver);

    // Bytes waiting for the rest of their frame (always fewer than a frame).
    qsizetype residualBytes() const noexcept { return residual_.size(); }
    // The number of the last frame emitted (0 before the first).
    std::uint64_t lastSeq() const noexcept { return seq_; }

private:
    AudioFrame nextFrame(QByteArray pcm);

    QByteArray residual_;
    std::uint64_t seq_ = 0;
    std::int64_t audioTimeMs_ = 0;
};

}  // namespace pelm
