// The session's sound server records its virtual microphone: a libpulse capture stream on the default
// source, set up the way dictation records (16 kHz mono s16le, short fragments), hears speech that is
// played into the test sink.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

namespace {

using namespace std::chrono_literals;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

// Holds the threaded main loop's lock: every call into libpulse from the test thread needs it.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// A record stream on the server's default source, run by a pa_threaded_mainloop. Its callbacks run on
// the loop's thread with the lock held: they only note what they saw and wake the waiting test thread.
class PulseCapture {
public:
    struct Heard {
        int peak = 0;
        std::size_t bytes = 0;
        std::string failure;
    };

    PulseCapture() = default;
    ~PulseCapture() { stop(); }
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Connects and starts recording; returns what went wrong, or an empty string.
    std::string start(std::chrono::milliseconds limit) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
            return "cannot start a PulseAudio main loop";
        }
        running_ = true;
        LoopLock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "pelm-desktop-smoke-test");
        if (context_ == nullptr) {
            return "cannot create a PulseAudio context";
        }
        pa_context_set_state_callback(context_, &PulseCapture::wake, this);
        // No autospawn: a missing server is the session's fault, and starting one here would hide it.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return "cannot connect to the server: " + serverError();
        }
        if (!waitLocked([this] { return contextReady() || broken(); }, limit)) {
            return "the server did not answer within " + seconds(limit);
        }
        if (!contextReady()) {
            return "cannot connect to the server: " + serverError();
        }

        const pa_sample_spec spec{.format = PA_SAMPLE_S16LE, .rate = 16000, .channels = 1};
        stream_ = pa_stream_new(context_, "microphone", &spec, nullptr);
        if (stream_ == nullptr) {
            return "cannot create a record stream: " + serverError();
        }
        pa_stream_set_state_callback(stream_, &PulseCapture::wake, this);
        pa_stream_set_read_callback(stream_, &PulseCapture::onReadable, this);
        // 25 ms fragments: without them the server hands over recorded audio about every two seconds.
        const pa_buffer_attr buffer{.maxlength = UINT32_MAX,
                                    .tlength = UINT32_MAX,
                                    .prebuf = UINT32_MAX,
                                    .minreq = UINT32_MAX,
                                    .fragsize = 800};
        if (pa_stream_connect_record(stream_, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY) < 0) {
            return "cannot record from the default source: " + serverError();
        }
        if (!waitLocked([this] { return streamReady() || broken(); }, limit)) {
            return "the record stream did not start within " + seconds(limit);
        }
        if (!streamReady()) {
            return "cannot record from the default source: " + serverError();
        }
        return {};
    }

    // The source the stream records from.
    std::string device() {
        LoopLock lock(loop_);
        const char* name = pa_stream_get_device_name(stream_);
        return name != nullptr ? name : "";
    }

    // Waits until a sample reaches `threshold`, the server goes away, or `limit` passes.
    Heard waitForPeak(int threshold, std::chrono::milliseconds limit) {
        LoopLock lock(loop_);
        waitLocked([&] { return peak_ >= threshold || broken(); }, limit);
        return {peak_, bytes_, broken() ? "the server went away while recording: " + serverError() : ""};
    }

private:
    // The state callback of the context and of the stream.
    template <typename Object>
    static void wake(Object* /*object*/, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->loop_, 0);
    }

    static void onReadable(pa_stream* stream, std::size_t /*readable*/, void* data) {
        auto* self = static_cast<PulseCapture*>(data);
        for (;;) {
            const void* samples = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &samples, &size) < 0) {
                self->readError_ = true;
                break;
            }
            if (size == 0) {
                break;
            }
            // A hole (no data, but a size) carries nothing to read, yet must be dropped like data.
            if (samples != nullptr) {
                self->scan(static_cast<const unsigned char*>(samples), size);
            }
            pa_stream_drop(stream);
            self->bytes_ += size;
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    void scan(const unsigned char* bytes, std::size_t size) {
        for (std::size_t offset = 0; offset + sizeof(std::int16_t) <= size; offset += sizeof(std::int16_t)) {
            std::int16_t sample = 0;
            std::memcpy(&sample, bytes + offset, sizeof sample);
            peak_ = std::max(peak_, std::abs(static_cast<int>(sample)));
        }
    }

    // Waits on the loop (lock held) until `done` holds. pa_threaded_mainloop_wait has no time-out, so a
    // timer on the loop wakes the wait at the deadline.
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } alarm{loop_};
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        pa_time_event* timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + static_cast<pa_usec_t>(usec),
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* alarm = static_cast<Alarm*>(data);
                alarm->expired = true;
                pa_threaded_mainloop_signal(alarm->loop, 0);
            },
            &alarm);
        while (!done() && !alarm.expired) {
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return done();
    }

    bool contextReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
    bool streamReady() const { return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY; }
    bool broken() const {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
               (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) || readError_;
    }
    std::string serverError() const {
        return std::string(pa_strerror(pa_context_errno(context_))) +
               " (PULSE_SERVER=" + environment("PULSE_SERVER") + ")";
    }

    void stop() {
        if (loop_ == nullptr) {
            return;
        }
        {
            LoopLock lock(loop_);
            if (stream_ != nullptr) {
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            if (context_ != nullptr) {
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            }
        }
        // Stopped from this thread, without the lock, as the threaded main loop requires.
        if (running_) {
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    bool running_ = false;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Written by the loop's callbacks, read by the test thread, always under the loop's lock.
    int peak_ = 0;
    std::size_t bytes_ = 0;
    bool readError_ = false;
};

// Speech made with espeak-ng into `path`; returns what went wrong, or an empty string.
std::string writeSpeech(const QString& path) {
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-w"), path, QStringLiteral("one two three, testing")});
    if (!espeak.waitForFinished(20'000) || espeak.exitStatus() != QProcess::NormalExit ||
        espeak.exitCode() != 0) {
        return "espeak-ng failed: " + espeak.errorString().toStdString() + " " +
               espeak.readAllStandardError().toStdString();
    }
    return QFileInfo(path).size() > 44 ? "" : "espeak-ng wrote no audio";
}

TEST(SoundServer, DefaultSourceHearsSpeechPlayedIntoTheTestSink) {
    const std::string sink = environment("PELM_TEST_MIC_SINK");
    const std::string microphone = environment("PELM_TEST_MIC_SOURCE");
    ASSERT_FALSE(sink.empty() || microphone.empty()) << "sound: PELM_TEST_MIC_SINK or PELM_TEST_MIC_SOURCE "
                                                        "is not set (run inside scripts/desktop-session)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid()) << "cannot make a temporary folder";
    const QString speech = folder.filePath(QStringLiteral("speech.wav"));
    const std::string speechError = writeSpeech(speech);
    ASSERT_TRUE(speechError.empty()) << speechError;

    PulseCapture capture;
    const std::string startError = capture.start(10s);
    ASSERT_TRUE(startError.empty()) << "sound server: " << startError;
    EXPECT_EQ(capture.device(), microphone) << "sound server: the default source is not the test microphone";

    QProcess player;
    player.start(QStringLiteral("paplay"), {QString::fromStdString("--device=" + sink), speech});
    ASSERT_TRUE(player.waitForStarted(10'000))
        << "cannot start paplay: " << player.errorString().toStdString();

    // About -30 dBFS: the null sink's silence is exact zeros, and espeak-ng's speech peaks near -2 dBFS.
    constexpr int kSpeechPeak = 1000;
    const PulseCapture::Heard heard = capture.waitForPeak(kSpeechPeak, 30s);
    player.waitForFinished(10'000);
    ASSERT_TRUE(heard.failure.empty()) << "sound server: " << heard.failure;
    EXPECT_GE(heard.peak, kSpeechPeak)
        << "sound server: the microphone " << microphone << " delivered " << heard.bytes
        << " bytes whose loudest sample is " << heard.peak << " while speech played into " << sink
        << " (paplay exit " << player.exitCode() << ": " << player.readAllStandardError().toStdString()
        << ")";
}

}  // namespace
