/*
 * Collects 16-bit audio in blocks up to a sample limit, then joins the blocks into one float array
 * on request.
 */
#include "whisper/CapturedAudio.h"

#include <algorithm>
#include <iterator>

#include <QtEndian>

namespace pelm {
namespace {

// Ten seconds of 16 kHz audio (320 KB) per block.
constexpr std::size_t kBlockSamples = 160'000;

}  // namespace

CapturedAudio::CapturedAudio(std::size_t maxSamples) : maxSamples_(maxSamples) {}

std::size_t CapturedAudio::append(QByteArrayView pcm) {
    const std::size_t offered = static_cast<std::size_t>(pcm.size()) / 2;
    // count_ never exceeds maxSamples_, so the unsigned subtraction cannot wrap. With a limit of
    // 100 and 90 held, 15 offered samples keep 10 and return 5 dropped.
    const std::size_t kept = std::min(offered, maxSamples_ - count_);
    const char* bytes = pcm.data();
    for (std::size_t i = 0; i < kept; ++i) {
        // A block is reserved in full and replaced once full, so adding a sample never reallocates
        // it.
        if (blocks_.empty() || blocks_.back().size() == kBlockSamples) {
            blocks_.emplace_back().reserve(kBlockSamples);
        }
        // Reads byte by byte position, so `pcm` needs no 16-bit alignment.
        blocks_.back().push_back(qFromLittleEndian<std::int16_t>(bytes + 2 * i));
    }
    count_ += kept;
    return offered - kept;
}

std::vector<float> CapturedAudio::toFloats() const {
    constexpr float kScale = 1.0f / 32768.0f;  // 2^-15: exact, so -32768 is exactly -1.0
    std::vector<float> samples;
    samples.reserve(count_);
    for (const auto& block : blocks_) {
        std::transform(block.begin(), block.end(), std::back_inserter(samples),
                       [](std::int16_t sample) { return static_cast<float>(sample) * kScale; });
    }
    return samples;
}

}  // namespace pelm
