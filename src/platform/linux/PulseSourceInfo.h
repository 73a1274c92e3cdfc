#pragma once
// A source as the sound server describes it, in the microphone's terms.

#include <pulse/pulseaudio.h>

#include "platform/Microphone.h"

namespace pelm {

struct PulseSourceInfo {
    MicrophoneSource source;
    bool isMonitor = false;  // what a sink's monitor records is the computer's own output, not a voice
};

inline PulseSourceInfo describeSource(const pa_source_info& info) {
    return PulseSourceInfo{
        .source =
            MicrophoneSource{
                .name = info.name != nullptr ? info.name : "",
                .description = info.description != nullptr ? info.description : "",
                .sampleRate = info.sample_spec.rate,
                .channels = info.sample_spec.channels,
                .sampleFormat = static_cast<int>(info.sample_spec.format),
            },
        .isMonitor = info.monitor_of_sink != PA_INVALID_INDEX,
    };
}

}  // namespace pelm
