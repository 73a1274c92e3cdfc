#pragma once
// Microphone: records the sound server's default input source as 16 kHz mono signed 16-bit little-endian
// PCM (the server converts from the source's own format), in fragments of about 25 ms, and follows the
// default source when it changes or when the source in use goes away.
//
// Threads. `record()` and the destruction of a recording happen on the owner's thread and never wait for
// the sound server. Everything a recording has to say reaches its MicrophoneListener on the microphone's
// own thread, one call at a time, never after the recording has been destroyed, in this grammar:
//
//     sourceSelected  (recordingStarted  audio*  sourceChanging  sourceSelected)*  [failed]
//
// with `recordingStarted` missing when opening that source failed, and `failed` ending the recording for
// good (nothing follows it). Listener calls must be quick and must not block: they run on the thread that
// moves the audio. A sink's monitor is never taken for a microphone.
//
// Permission. Linux has no microphone permission: a real backend reports `authorized`.
//
// The default input. `defaultSource()` answers from what the microphone last heard from the sound server,
// without waiting for it, so the GUI thread may poll it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pelm {

// The microphone authorization status, with the numbers the application stores and traces.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// A source of the sound server as the microphone found it.
struct MicrophoneSource {
    std::string name;              // the server's name for it ("alsa_input.pci-0000_00_1f.3.analog-stereo")
    std::string description;       // its human-readable name ("Built-in Audio Analog Stereo")
    std::uint32_t sampleRate = 0;  // its own format, before the server converts it for us
    std::uint32_t channels = 0;
    int sampleFormat = 0;  // the sound server's number for the source's sample format
};

struct MicrophoneError {
    enum class Kind {
        noSoundServer,   // no sound server to connect to, or the one connected to went away
        noMicrophone,    // the server has no input source, the default one went away, or it is an output's
                         // monitor
        unavailable,     // the server refused a query or the recording
        sourceUnusable,  // the selected source reports no sample rate or no channels
        formatRefused,   // the server cannot deliver 16 kHz mono 16-bit audio
    };
    Kind kind;
    std::string text;  // what happened, in words, for logs and traces
};

class MicrophoneListener {
public:
    virtual ~MicrophoneListener() = default;

    // The recording is about to open `source` (the default source): first, and after every change.
    virtual void sourceSelected(const MicrophoneSource& source) = 0;
    // `source` now delivers audio.
    virtual void recordingStarted(const MicrophoneSource& source) = 0;
    // Recorded PCM: 16 kHz mono s16le, a whole number of samples. The bytes are valid during the call.
    virtual void audio(std::span<const std::uint8_t> pcm) = 0;
    // The default source changed (`stillRecording`: the old one was still delivering until now) or the
    // source in use went away (`stillRecording` false): the recording moves to the default source.
    virtual void sourceChanging(bool stillRecording) = 0;
    // The recording has ended for good; it delivers nothing more.
    virtual void failed(const MicrophoneError& error) = 0;
};

// One recording, from `Microphone::record()` until destroyed; destroying it stops it.
class MicrophoneRecording {
public:
    virtual ~MicrophoneRecording() = default;
};

class Microphone {
public:
    virtual ~Microphone() = default;

    virtual MicrophoneAuthorization authorization() const = 0;

    // The server's default input source when it is a microphone; nothing when there is no source, no
    // server, or the default is a sink's monitor.
    virtual std::optional<MicrophoneSource> defaultSource() const = 0;

    // Starts recording the default source; the outcome reaches `listener`, which must outlive the
    // returned recording. Throws std::runtime_error when the microphone's thread cannot be started.
    [[nodiscard]] virtual std::unique_ptr<MicrophoneRecording> record(MicrophoneListener& listener) = 0;
};

}  // namespace pelm
