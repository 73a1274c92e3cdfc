/*
 * Plays a 16-bit PCM WAV file through libpulse without keeping the caller waiting for the sound.
 * play() reads and decodes the file on the calling thread, then hands the samples to a
 * PulsePlayback, whose loop thread does the rest in callbacks: connect, open a stream once the
 * context is ready, feed it as the server asks for data, then drain it. Playing out, a refused
 * stream and a lost server all lead to finish(), which calls the owner's callback at most once.
 * Destroying the playback earlier stops it without that call.
 */
#include "platform/linux/PulseAudioPlayer.h"

#include <cassert>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <pulse/pulseaudio.h>

namespace pelm {
namespace {

// Builds the value from its highest byte down, whatever the host's byte order: 80 3E 00 00 gives
// 0, 0, 0x3E and then 0x3E80, which is 16000. The index is not checked, so the caller must make
// sure that four bytes follow `at`.
std::uint32_t readLE32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::uint16_t readLE16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// One playback on its own threaded main loop. The members below `finished_` are touched only with the
// loop's lock held: by the callbacks, which run on the loop's thread with the lock taken, and by the
// destructor.
class PulsePlayback final : public AudioPlayback {
public:
    PulsePlayback(WavPcm pcm, std::function<void()> finished);
    ~PulsePlayback() override;
    PulsePlayback(const PulsePlayback&) = delete;
    PulsePlayback& operator=(const PulsePlayback&) = delete;

    // False means that no thread is running and `finished` will not be called; whatever was
    // created by then is left to the destructor.
    bool start();

private:
    static void onConnectDue(pa_mainloop_api* api, void* self);
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWritable(pa_stream* stream, std::size_t writable, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);

    void openStream();
    void closeStream();
    // Tells the owner once that the playback is over (played out, refused or the server gone).
    void finish();

    WavPcm pcm_;
    // Called on the loop's thread with its lock held, so it must not destroy the playback there:
    // the destructor joins that thread.
    std::function<void()> finished_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    std::size_t written_ = 0;
    bool over_ = false;
};

PulsePlayback::PulsePlayback(WavPcm pcm, std::function<void()> finished)
    : pcm_(std::move(pcm)), finished_(std::move(finished)) {}

bool PulsePlayback::start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "pelm-playback");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api, "Pelm");
    if (context_ == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context_, &PulsePlayback::onContextState, this);
    // Deferred to the loop's thread, so that a connection refused at once reaches finished_ from
    // there and not from inside start().
    pa_mainloop_api_once(api, &PulsePlayback::onConnectDue, this);
    return pa_threaded_mainloop_start(loop_) >= 0;
}

PulsePlayback::~PulsePlayback() {
    if (loop_ == nullptr) {
        return;
    }
    assert(!pa_threaded_mainloop_in_thread(loop_));
    if (context_ != nullptr) {
        pa_threaded_mainloop_lock(loop_);
        over_ = true;  // the owner no longer listens
        closeStream();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        // Released before stopping: the loop's thread needs the lock to leave its loop, and
        // joining it with the lock held would deadlock.
        pa_threaded_mainloop_unlock(loop_);
    }
    // Joins the loop's thread: no callback runs after this.
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

void PulsePlayback::onConnectDue(pa_mainloop_api*, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    // Never start a sound server: without one there is simply no playback.
    if (pa_context_connect(playback->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The state callback may have reported the same failure already; over_ then turns this
        // call into nothing.
        playback->finish();
    }
}

void PulsePlayback::onContextState(pa_context* context, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            playback->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            playback->closeStream();
            playback->finish();
            break;
        default:
            break;
    }
}

void PulsePlayback::openStream() {
    // Narrowing the channel count loses nothing: decodeWavPcm() accepts no more than
    // PA_CHANNELS_MAX.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, pcm_.sampleRate, static_cast<std::uint8_t>(pcm_.channels)};
    stream_ = pa_stream_new(context_, "Recording", &spec, nullptr);
    if (stream_ == nullptr) {
        finish();
        return;
    }
    pa_stream_set_state_callback(stream_, &PulsePlayback::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulsePlayback::onWritable, this);
    // About 100 ms buffered at the server, so that stopping is heard at once.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    // At 16 kHz mono this is 1600 frames of 2 bytes, so 3200 bytes. The fields set to -1 are left
    // to the server.
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) <
        0) {
        closeStream();
        finish();
    }
}

void PulsePlayback::onStreamState(pa_stream* stream, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        playback->closeStream();
        playback->finish();
    }
}

// Called when the server has room for `writable` more bytes. With 5000 bytes of samples and room
// for 3200 each time, the first call writes 3200, the second the remaining 1800 and then asks for
// the drain.
void PulsePlayback::onWritable(pa_stream* stream, std::size_t writable, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    const std::string& samples = playback->pcm_.samples;
    const std::size_t left = samples.size() - playback->written_;
    const std::size_t chunk = std::min(writable, left);
    if (chunk > 0) {
        pa_stream_write(stream, samples.data() + playback->written_, chunk, nullptr, 0, PA_SEEK_RELATIVE);
        playback->written_ += chunk;
    }
    if (playback->written_ == samples.size() && playback->drain_ == nullptr) {
        // Everything is with the server: the end is when it has played it out.
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        playback->drain_ = pa_stream_drain(stream, &PulsePlayback::onDrained, playback);
    }
}

void PulsePlayback::onDrained(pa_stream*, int, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    if (playback->drain_ != nullptr) {
        pa_operation_unref(playback->drain_);
        playback->drain_ = nullptr;
    }
    playback->finish();
}

// May be called again at any stage, since each pointer is cleared once released. Cancelling the
// drain keeps onDrained() from running for a stream that is gone.
void PulsePlayback::closeStream() {
    if (drain_ != nullptr) {
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

void PulsePlayback::finish() {
    if (over_) {
        return;
    }
    over_ = true;
    if (finished_) {
        finished_();
    }
}

}  // namespace

// Walks the chunks from byte 12 to the first "data" chunk, skipping the ones it does not know.
// "fmt " has to come before it, because the channel count decides where the samples may be cut.
// The total size in the RIFF header is not consulted; each chunk is checked against the bytes
// present.
std::optional<WavPcm> decodeWavPcm(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    std::optional<WavPcm> pcm;
    bool formatSeen = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const std::uint32_t size = readLE32(bytes, at + 4);
        const std::size_t body = at + 8;
        // Written as a subtraction because body + size could overflow a 32-bit size_t. It cannot
        // wrap: the loop's condition keeps body within the bytes.
        if (size > bytes.size() - body) {
            return std::nullopt;  // truncated
        }
        if (id == "fmt ") {
            // The size is tested first, as the fields read here and below reach up to body + 16.
            if (size < 16 || readLE16(bytes, body) != 1 || readLE16(bytes, body + 14) != 16) {
                return std::nullopt;  // not 16-bit integer PCM
            }
            pcm.emplace();
            pcm->channels = readLE16(bytes, body + 2);
            pcm->sampleRate = readLE32(bytes, body + 4);
            formatSeen = pcm->channels > 0 && pcm->channels <= PA_CHANNELS_MAX && pcm->sampleRate > 0 &&
                         pcm->sampleRate <= PA_RATE_MAX;
            if (!formatSeen) {
                return std::nullopt;
            }
        } else if (id == "data") {
            if (!formatSeen) {
                return std::nullopt;
            }
            // One sample for each channel, and not zero, since formatSeen requires a channel. A
            // partial frame at the end is cut off: in stereo a frame is 4 bytes, so 10 bytes of
            // data become 8.
            const std::size_t frame = 2U * pcm->channels;
            pcm->samples.assign(bytes.substr(body, size - size % frame));
            return pcm;
        }
        at = body + size + size % 2;  // chunks are padded to an even size
    }
    return std::nullopt;
}

// Null when the file cannot be opened, is refused by decodeWavPcm(), holds no whole frame or
// cannot be started; `finished` is then never called.
std::unique_ptr<AudioPlayback> PulseAudioPlayer::play(const std::filesystem::path& file,
                                                      std::function<void()> finished) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto pcm = decodeWavPcm(bytes);
    if (!pcm || pcm->samples.empty()) {
        return nullptr;
    }
    auto playback = std::make_unique<PulsePlayback>(std::move(*pcm), std::move(finished));
    if (!playback->start()) {
        return nullptr;
    }
    return playback;
}

}  // namespace pelm
