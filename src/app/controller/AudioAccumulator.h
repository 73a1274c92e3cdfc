#pragma once
// The frames of one dictation kept for its saved recording, and their conversion into samples for the
// history's WAV file. Main thread: the frame pump appends, the history task takes a snapshot.

#include <cstddef>
#include <vector>

#include "audio/AudioFrame.h"

namespace pelm {

class AudioAccumulator {
public:
    void append(const AudioFrame& frame) { frames_.push_back(frame); }

    std::size_t frameCount() const noexcept { return frames_.size(); }

    // Every frame so far as samples in [-1, 1): each 16-bit little-endian sample × 2^-15, a trailing odd
    // byte of a frame ignored. The frames stay.
    std::vector<float> snapshot() const;

private:
    std::vector<AudioFrame> frames_;  // shares the frames' bytes; no copy of the audio
};

}  // namespace pelm
