#pragma once
// Levels of a buffer of 16-bit signed little-endian PCM (a trailing odd byte is ignored).

#include <cstdint>
#include <span>

namespace pelm {

// The loudest sample as a fraction of full scale (|sample| / 32768): 0 for silence or no samples.
float peakLevel(std::span<const std::uint8_t> pcm);

// The root mean square of sample / 32767 over all samples, computed in double precision and clamped to
// 0…1 (so a buffer of -32768 gives 1): the input level the application shows. 0 for no samples.
float rmsLevel(std::span<const std::uint8_t> pcm);

}  // namespace pelm
