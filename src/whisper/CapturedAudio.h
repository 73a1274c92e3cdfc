#pragma once
// The audio of one on-device dictation, kept for its transcription at the end.
//
// Samples are kept as captured, 16-bit (half the memory of the floats whisper.cpp takes), in blocks of
// fixed size, so that a long dictation grows without copying what it holds. At most `maxSamples` are
// kept; later samples are dropped. Converted to floats once, when the transcription starts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArrayView>

namespace pelm {

class CapturedAudio {
public:
    explicit CapturedAudio(std::size_t maxSamples);

    // Appends the little-endian signed 16-bit samples of `pcm` (a trailing odd byte is ignored). Returns
    // how many of them were dropped because the limit was reached.
    std::size_t append(QByteArrayView pcm);

    std::size_t sampleCount() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Every sample as a float: the 16-bit value divided by 32768 (-1.0 to just under 1.0).
    std::vector<float> toFloats() const;

private:
    std::size_t maxSamples_;
    std::size_t count_ = 0;
    std::vector<std::vector<std::int16_t>> blocks_;
};

}  // namespace pelm
