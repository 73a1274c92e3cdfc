#include "platform/linux/PulseAudioMicrophone.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <pulse/pulseaudio.h>

#include "platform/linux/PulseDefaultSourceWatch.h"
#include "platform/linux/PulseSourceInfo.h"

namespace pelm {
namespace {

// What the server delivers: the dictation format, converted by the server from whatever the source has.
constexpr pa_sample_spec kCaptureSpec{PA_SAMPLE_S16LE, 16000, 1};
// 25 ms of it per fragment. Without a fragment size the server hands recorded audio over about every
// two seconds.
constexpr std::uint32_t kFragmentBytes = 800;

// One recording on its own threaded main loop. Every member below the listener is touched only with the
// loop's lock held: by the callbacks, which run on the loop's thread with the lock taken, and by the
// destructor. Operations wait for the server only through callbacks, never by blocking.
class PulseRecording final : public MicrophoneRecording {
public:
    explicit PulseRecording(MicrophoneListener& listener);
    ~PulseRecording() override;
    PulseRecording(const PulseRecording&) = delete;
    PulseRecording& operator=(const PulseRecording&) = delete;

private:
    enum class Phase {
        connecting,  // to the server
        selecting,   // asking which source is the default and what it is
        opening,     // the stream on that source is being set up
        recording,   // the stream delivers
        ended,       // failed for good; the listener has been told
        closed,      // the owner is tearing the recording down
    };

    static void onConnectDue(pa_mainloop_api* api, void* self);
    static void onContextState(pa_context* context, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                              void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onReadable(pa_stream* stream, std::size_t readable, void* self);

    void connect();
    void watchServer();
    void selectDefaultSource();
    void checkDefaultSource();
    void lookUpSource(const char* name);
    void useCandidate();
    void openStream();
    void leaveSource(bool stillRecording);
    void closeStream();
    void replaceLookup(pa_operation* operation);
    void finishLookup();
    void cancelLookup();
    void end(MicrophoneError::Kind kind, std::string text);
    std::string serverError() const;

    MicrophoneListener& listener_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_operation* lookup_ = nullptr;  // the server or source query in flight, if any
    Phase phase_ = Phase::connecting;
    bool everRecorded_ = false;
    bool recheckDefault_ = false;  // the server changed while a source was being selected or opened
    std::optional<MicrophoneSource> candidate_;  // what the source query found
    bool candidateIsMonitor_ = false;
    MicrophoneSource source_;  // the source being opened or recorded
};

PulseRecording::PulseRecording(MicrophoneListener& listener) : listener_(listener) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        throw std::runtime_error("cannot create the audio thread's main loop");
    }
    pa_threaded_mainloop_set_name(loop_, "pelm-audio");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api, "Pelm");
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("cannot create a sound server context");
    }
    pa_context_set_state_callback(context_, &PulseRecording::onContextState, this);
    // Connecting from the loop's thread keeps every listener call there, an immediate failure included.
    pa_mainloop_api_once(api, &PulseRecording::onConnectDue, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("cannot start the audio thread");
    }
}

PulseRecording::~PulseRecording() {
    // Stopping the loop joins its thread, which must therefore not be the one destroying the recording.
    assert(!pa_threaded_mainloop_in_thread(loop_));
    pa_threaded_mainloop_lock(loop_);
    phase_ = Phase::closed;
    cancelLookup();
    closeStream();
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

void PulseRecording::onConnectDue(pa_mainloop_api* /*api*/, void* self) {
    static_cast<PulseRecording*>(self)->connect();
}

void PulseRecording::connect() {
    if (phase_ != Phase::connecting) {
        return;
    }
    // Never start a sound server: a missing one is the user's to see, not ours to paper over.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        end(MicrophoneError::Kind::noSoundServer, "cannot connect to the sound server: " + serverError());
    }
}

void PulseRecording::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->watchServer();
            self->selectDefaultSource();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (self->phase_ == Phase::recording) {
                self->listener_.sourceChanging(false);
            }
            self->end(MicrophoneError::Kind::noSoundServer,
                      (self->everRecorded_ ? "the sound server went away: "
                                           : "cannot connect to the sound server: ") +
                          self->serverError());
            break;
        default:
            break;
    }
}

void PulseRecording::watchServer() {
    pa_context_set_subscribe_callback(context_, &PulseRecording::onServerEvent, this);
    if (pa_operation* subscription =
            pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        pa_operation_unref(subscription);
    }
}

// The server's own settings changed, the default source among them perhaps.
void PulseRecording::onServerEvent(pa_context* /*context*/, pa_subscription_event_type_t type,
                                   std::uint32_t /*index*/, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) {
        return;
    }
    switch (self->phase_) {
        case Phase::recording:
            // A check already in flight reads the server as it is now, this change included.
            if (self->lookup_ == nullptr) {
                self->checkDefaultSource();
            }
            break;
        case Phase::selecting:
        case Phase::opening:
            self->recheckDefault_ = true;
            break;
        default:
            break;
    }
}

void PulseRecording::selectDefaultSource() {
    phase_ = Phase::selecting;
    replaceLookup(pa_context_get_server_info(context_, &PulseRecording::onServerInfo, this));
}

void PulseRecording::checkDefaultSource() {
    replaceLookup(pa_context_get_server_info(context_, &PulseRecording::onServerInfo, this));
}

void PulseRecording::onServerInfo(pa_context* /*context*/, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    self->finishLookup();
    const char* name = info != nullptr ? info->default_source_name : nullptr;
    const bool hasDefault = name != nullptr && *name != '\0';
    if (self->phase_ == Phase::recording) {
        // Follow a new default. A default that is gone altogether is noticed by the stream failing.
        if (hasDefault && self->source_.name != name) {
            self->leaveSource(true);
            self->lookUpSource(name);
        }
        return;
    }
    if (self->phase_ != Phase::selecting) {
        return;
    }
    if (!hasDefault) {
        self->end(MicrophoneError::Kind::noMicrophone, "no microphone: the sound server has no input source");
        return;
    }
    self->lookUpSource(name);
}

void PulseRecording::lookUpSource(const char* name) {
    phase_ = Phase::selecting;
    candidate_.reset();
    replaceLookup(pa_context_get_source_info_by_name(context_, name, &PulseRecording::onSourceInfo, this));
}

// Called with the source (eol 0), then once more at the end of the list (eol 1), or with an error (eol -1).
void PulseRecording::onSourceInfo(pa_context* /*context*/, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    if (eol == 0) {
        if (info != nullptr) {
            PulseSourceInfo described = describeSource(*info);
            self->candidate_ = std::move(described.source);
            self->candidateIsMonitor_ = described.isMonitor;
        }
        return;
    }
    self->finishLookup();
    if (self->phase_ != Phase::selecting) {
        return;
    }
    if (eol < 0 || !self->candidate_) {
        self->end(MicrophoneError::Kind::noMicrophone, "no microphone: the default source has gone away");
        return;
    }
    self->useCandidate();
}

void PulseRecording::useCandidate() {
    // What a sink's monitor records is the computer's own output, not the user's voice.
    if (candidateIsMonitor_) {
        end(MicrophoneError::Kind::noMicrophone,
            "no microphone: the default source " + candidate_->name + " is the monitor of an output");
        return;
    }
    source_ = *std::exchange(candidate_, std::nullopt);
    listener_.sourceSelected(source_);
    if (source_.sampleRate == 0 || source_.channels == 0) {
        end(MicrophoneError::Kind::sourceUnusable,
            "the source " + source_.name + " reports no usable format");
        return;
    }
    openStream();
}

void PulseRecording::openStream() {
    phase_ = Phase::opening;
    stream_ = pa_stream_new(context_, "Dictation", &kCaptureSpec, nullptr);
    if (stream_ == nullptr) {
        end(MicrophoneError::Kind::formatRefused,
            "the sound server cannot record 16 kHz mono 16-bit audio: " + serverError());
        return;
    }
    pa_stream_set_state_callback(stream_, &PulseRecording::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseRecording::onReadable, this);
    const pa_buffer_attr buffer{
        .maxlength = UINT32_MAX,
        .tlength = UINT32_MAX,
        .prebuf = UINT32_MAX,
        .minreq = UINT32_MAX,
        .fragsize = kFragmentBytes,
    };
    // Bound to this source: when it goes away the stream fails, and the recording moves to the default
    // source itself, the same way as when the default changes.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.name.c_str(), &buffer, flags) < 0) {
        end(MicrophoneError::Kind::unavailable, "cannot record from " + source_.name + ": " + serverError());
    }
}

void PulseRecording::onStreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    if (stream != self->stream_) {
        return;
    }
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->phase_ = Phase::recording;
            self->everRecorded_ = true;
            self->listener_.recordingStarted(self->source_);
            if (std::exchange(self->recheckDefault_, false)) {
                self->checkDefaultSource();
            }
            break;
        case PA_STREAM_FAILED:
            if (self->phase_ == Phase::recording) {
                // The source went away under us (or the server took the stream back): take the default.
                self->leaveSource(false);
                self->selectDefaultSource();
            } else {
                self->end(MicrophoneError::Kind::unavailable,
                          "cannot record from " + self->source_.name + ": " + self->serverError());
            }
            break;
        default:
            break;
    }
}

void PulseRecording::onReadable(pa_stream* stream, std::size_t /*readable*/, void* data) {
    auto* self = static_cast<PulseRecording*>(data);
    if (stream != self->stream_ || self->phase_ != Phase::recording) {
        return;
    }
    for (;;) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) {
            return;
        }
        // A hole (no data, but a size) stands for audio the server lost: nothing to deliver, but it
        // must be dropped like data.
        if (bytes != nullptr) {
            self->listener_.audio({static_cast<const std::uint8_t*>(bytes), size});
        }
        pa_stream_drop(stream);
    }
}

void PulseRecording::leaveSource(bool stillRecording) {
    listener_.sourceChanging(stillRecording);
    closeStream();
}

void PulseRecording::closeStream() {
    if (stream_ == nullptr) {
        return;
    }
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseRecording::replaceLookup(pa_operation* operation) {
    cancelLookup();
    lookup_ = operation;
    if (operation == nullptr) {
        end(MicrophoneError::Kind::unavailable, "cannot query the sound server: " + serverError());
    }
}

// The query in flight has called back for the last time.
void PulseRecording::finishLookup() {
    if (lookup_ != nullptr) {
        pa_operation_unref(lookup_);
        lookup_ = nullptr;
    }
}

// Cancelling makes sure that the query's callback is not called any more.
void PulseRecording::cancelLookup() {
    if (lookup_ != nullptr) {
        pa_operation_cancel(lookup_);
        pa_operation_unref(lookup_);
        lookup_ = nullptr;
    }
}

void PulseRecording::end(MicrophoneError::Kind kind, std::string text) {
    if (phase_ == Phase::ended || phase_ == Phase::closed) {
        return;
    }
    phase_ = Phase::ended;
    cancelLookup();
    closeStream();
    listener_.failed({kind, std::move(text)});
}

std::string PulseRecording::serverError() const {
    return pa_strerror(pa_context_errno(context_));
}

}  // namespace

PulseAudioMicrophone::PulseAudioMicrophone() : defaultWatch_(PulseDefaultSourceWatch::start()) {}

PulseAudioMicrophone::~PulseAudioMicrophone() = default;

std::optional<MicrophoneSource> PulseAudioMicrophone::defaultSource() const {
    return defaultWatch_ ? defaultWatch_->current() : std::nullopt;
}

std::unique_ptr<MicrophoneRecording> PulseAudioMicrophone::record(MicrophoneListener& listener) {
    return std::make_unique<PulseRecording>(listener);
}

}  // namespace pelm
