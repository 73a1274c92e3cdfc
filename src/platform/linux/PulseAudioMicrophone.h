#pragma once
// The microphone on PulseAudio (or PipeWire's Pulse server): each recording runs its own libpulse
// threaded main loop, connects without ever starting a sound server, records the server's default source
// through a 16 kHz mono s16le stream with 25 ms fragments, and watches the server for a new default. The
// default source is followed from construction on by a watch of its own.

#include <memory>

#include "platform/Microphone.h"

namespace pelm {

class PulseDefaultSourceWatch;

class PulseAudioMicrophone final : public Microphone {
public:
    PulseAudioMicrophone();
    ~PulseAudioMicrophone() override;
    PulseAudioMicrophone(const PulseAudioMicrophone&) = delete;
    PulseAudioMicrophone& operator=(const PulseAudioMicrophone&) = delete;

    MicrophoneAuthorization authorization() const override { return MicrophoneAuthorization::authorized; }
    std::optional<MicrophoneSource> defaultSource() const override;
    [[nodiscard]] std::unique_ptr<MicrophoneRecording> record(MicrophoneListener& listener) override;

private:
    std::unique_ptr<PulseDefaultSourceWatch> defaultWatch_;
};

}  // namespace pelm
