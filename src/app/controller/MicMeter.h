#pragma once
// The level meter of the first-run screens: the default microphone's level, independent of any
// dictation. Levels are computed on the microphone's thread per 1024 samples and handed on through a
// stream that keeps only the newest, so a busy main thread skips levels instead of queuing them.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <QString>

#include "core/AsyncStream.h"
#include "platform/Microphone.h"

namespace pelm {

// The level of one buffer: its root mean square × 12, clamped to 0…1; 0 for no samples.
float meterLevel(std::span<const float> samples);

// Listens to one recording of the microphone and yields a level per 1024 samples.
class MeterListener final : public MicrophoneListener {
public:
    static constexpr std::size_t kBufferFrames = 1024;
    explicit MeterListener(AsyncStream<float>::Continuation levels) : levels_(std::move(levels)) {}

    void sourceSelected(const MicrophoneSource&) override {}
    void recordingStarted(const MicrophoneSource&) override {}
    void audio(std::span<const std::uint8_t> pcm) override;
    void sourceChanging(bool) override {}
    // Yields one of the codes below in place of a level, then ends the stream.
    void failed(const MicrophoneError& error) override;
    static constexpr float kNoUsableSource = -1;
    static constexpr float kRecordingFailed = -2;

private:
    AsyncStream<float>::Continuation levels_;
    std::vector<float> pending_;  // the microphone's thread only
};

}  // namespace pelm
