#pragma once
// One frame of captured audio: AudioConstants::bytesPerFrame bytes of 16 kHz mono s16le PCM, numbered
// within its capture. An immutable value; its bytes are shared between copies, so copying it and handing
// it to another thread costs nothing.

#include <cstdint>
#include <utility>

#include <QByteArray>

namespace pelm {

class AudioFrame {
public:
    // `seq` counts from 1 within a capture, `audioTimeMs` from 0 on the capture's audio time line.
    AudioFrame(QByteArray pcm, std::uint64_t seq, std::int64_t audioTimeMs, std::int64_t durationMs)
        : pcm_(std::move(pcm)), seq_(seq), audioTimeMs_(audioTimeMs), durationMs_(durationMs) {}

    const QByteArray& pcm() const noexcept { return pcm_; }
    std::uint64_t seq() const noexcept { return seq_; }
    std::int64_t audioTimeMs() const noexcept { return audioTimeMs_; }
    std::int64_t durationMs() const noexcept { return durationMs_; }

private:
    QByteArray pcm_;
    std::uint64_t seq_;
    std::int64_t audioTimeMs_;
    std::int64_t durationMs_;
};

}  // namespace pelm
