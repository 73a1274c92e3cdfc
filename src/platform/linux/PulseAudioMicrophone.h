#pragma once
// The microphone on PulseAudio (or PipeWire's Pulse server): each recording runs its own libpulse
// threaded main loop, connects without ever starting a sound server, records the server's default source
// through a 16 kHz mono s16le stream with 25 ms fragments, and watches the server for a new default.

#include <memory>

#include "platform/Microphone.h"

namespace pelm {

class PulseAudioMicrophone final : public Microphone {
public:
    MicrophoneAuthorization authorization() const override { return MicrophoneAuthorization::authorized; }
    [[nodiscard]] std::unique_ptr<MicrophoneRecording> record(MicrophoneListener& listener) override;
};

}  // namespace pelm
