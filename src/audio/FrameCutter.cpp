/*
 * Slices a byte stream of arbitrary buffer sizes into equal frames and keeps the remainder in
 * residual_ for the next call. Each frame passes through nextFrame(), which gives it its number
 * and start time, so both follow the order of delivery.
 */
#include "audio/FrameCutter.h"

#include <algorithm>
#include <utility>

#include "audio/AudioConstants.h"

namespace pelm {
namespace {

constexpr auto kFrameBytes = static_cast<std::size_t>(AudioConstants::bytesPerFrame);

QByteArray copyOf(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

FrameCutter::FrameCutter() {
    residual_.reserve(static_cast<qsizetype>(kFrameBytes));
}

void FrameCutter::append(std::span<const std::uint8_t> pcm, const std::function<void(AudioFrame)>& deliver) {
    // First complete the frame begun by earlier buffers, then cut whole frames straight from this one.
    if (!residual_.isEmpty()) {
        const std::size_t missing = kFrameBytes - static_cast<std::size_t>(residual_.size());
        const std::span<const std::uint8_t> head = pcm.first(std::min(missing, pcm.size()));
        residual_.append(reinterpret_cast<const char*>(head.data()), static_cast<qsizetype>(head.size()));
        pcm = pcm.subspan(head.size());
        // The buffer was too short to complete the frame and is used up: if 10 bytes are missing
        // and 4 arrive, 6 are still missing.
        if (static_cast<std::size_t>(residual_.size()) < kFrameBytes) {
            return;
        }
        // The exchange empties residual_ before the frame is delivered, and its storage goes with
        // the frame, so room is reserved anew below.
        deliver(nextFrame(std::exchange(residual_, QByteArray())));
        residual_.reserve(static_cast<qsizetype>(kFrameBytes));
    }
    while (pcm.size() >= kFrameBytes) {
        deliver(nextFrame(copyOf(pcm.first(kFrameBytes))));
        pcm = pcm.subspan(kFrameBytes);
    }
    // residual_ is empty here and less than a frame is left, which keeps the remainder shorter
    // than a frame.
    residual_.append(reinterpret_cast<const char*>(pcm.data()), static_cast<qsizetype>(pcm.size()));
}

AudioFrame FrameCutter::nextFrame(QByteArray pcm) {
    // The number is raised before the frame is made and the time after it, so the first frame has
    // number 1 but time 0.
    ++seq_;
    AudioFrame frame(std::move(pcm), seq_, audioTimeMs_, AudioConstants::frameDurationMs);
    audioTimeMs_ += AudioConstants::frameDurationMs;
    return frame;
}

}  // namespace pelm
