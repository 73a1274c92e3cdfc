// The capture on the session's real sound server (scripts/desktop-session): speech played into the
// virtual microphone arrives as contiguous frames; a new default source and a source that goes away are
// followed or end the capture; without a server the start fails with the mapped error.
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "MemoryTraceWriter.h"
#include "audio/AudioCapture.h"
#include "audio/CaptureMessages.h"
#include "platform/linux/PulseAudioMicrophone.h"
#include "support/EventLoop.h"
#include "support/SoundServer.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::MicrophoneRemoved;
using testing::pactl;
using testing::pactlQuietly;
using testing::runFor;
using testing::runTask;
using testing::runTool;
using testing::runUntil;
using ::testing::StartsWith;

// The level from which the application counts the microphone as live; silence here is exact zeros.
constexpr float kLiveLevel = 0.002f;

// Records from the desktop session's real sound server: synthesised speech is played into a
// virtual microphone's sink, and the frames that AudioCapture yields are checked for numbering,
// timing and level. The fixture starts the capture with a Listener attached, whose two coroutines
// gather frames and levels on the test thread while runUntil or runFor turns the event loop. Tests
// then switch the default source, remove it or hide the server, and wait for a trace line or the
// stream's end. A capture has to be stopped and its stream ended before the Listener goes, since
// the coroutines write into its fields.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Speech synthesised into `folder`, as a WAV file.
QString speechFile(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("speech.wav"));
    runTool(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), path, QStringLiteral("one two three four five, testing the microphone")});
    return path;
}

// Plays a WAV file into a sink until it ends or the player goes away.
class Player {
public:
    // Returns when the player process has started, which is earlier than the first audible sample.
    // Tests therefore wait for the level to rise instead of assuming sound from here on.
    Player(const std::string& sink, const QString& wav) {
        process_.start(QStringLiteral("paplay"), {QString::fromStdString("--device=" + sink), wav});
        if (!process_.waitForStarted(10'000)) {
            throw std::runtime_error("cannot start paplay: " + process_.errorString().toStdString());
        }
    }
    // Waits after the kill so that the QProcess is not destroyed while its child still runs; the
    // wait is bounded at 5 s.
    ~Player() {
        process_.kill();
        process_.waitForFinished(5'000);
    }

private:
    QProcess process_;
};

// Every frame and the loudest level of a capture, gathered by two consumers on this thread.
class Listener {
public:
    // QCoro tasks start running as soon as they are created, so both consumers are already waiting
    // on the streams when this returns. They hold references to the public fields, which is why
    // those are declared before the tasks and why the object must stay in place.
    explicit Listener(AudioCapture& capture)
        : frameTask_(collect(capture.frameStream(), frames, ended))
        , levelTask_(watch(capture.amplitudeStream(), loudest)) {}

    std::vector<AudioFrame> frames;
    float loudest = 0.0f;
    bool ended = false;

private:
    // The loop leaves only when next() yields nothing, so `ended` means that the stream has
    // finished and every frame before that is in `frames`.
    static QCoro::Task<> collect(AsyncStream<AudioFrame>& stream, std::vector<AudioFrame>& frames,
                                 bool& ended) {
        while (std::optional<AudioFrame> frame = co_await stream.next()) {
            frames.push_back(std::move(*frame));
        }
        ended = true;
    }
    static QCoro::Task<> watch(AsyncStream<float>& stream, float& loudest) {
        while (std::optional<float> level = co_await stream.next()) {
            loudest = std::max(loudest, *level);
        }
    }

    QCoro::Task<> frameTask_;
    QCoro::Task<> levelTask_;
};

// Frame n, counted from 0, must have number n + 1 and start at 25 * n ms: the third frame is
// number 3 at 50 ms. 800 bytes are 400 16-bit samples, which is 25 ms at 16 kHz. A failed ASSERT
// leaves only this helper, so the calling test goes on.
void expectContiguous(const std::vector<AudioFrame>& frames) {
    for (std::size_t n = 0; n < frames.size(); ++n) {
        ASSERT_EQ(frames[n].seq(), n + 1) << "a frame is missing or out of order";
        ASSERT_EQ(frames[n].audioTimeMs(), static_cast<std::int64_t>(25 * n));
        ASSERT_EQ(frames[n].pcm().size(), 800);
    }
}

class AudioCaptureOnTheSoundServer : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body but not TearDown, which is why TearDown allows
    // for a capture that was never made.
    void SetUp() override {
        ASSERT_FALSE(sink.empty() || source.empty())
            << "PELM_TEST_MIC_SINK or PELM_TEST_MIC_SOURCE is not set (run inside scripts/desktop-session)";
        ASSERT_TRUE(folder.isValid());
    }

    // Also runs after tests that have already stopped the capture, so it relies on a second stop()
    // being harmless. Waiting for `ended` lets the frame consumer finish before its Listener is
    // destroyed.
    void TearDown() override {
        if (capture) {
            capture->stop();
            runUntil([&] { return listener->ended; });
        }
    }

    // The listener is attached before start() so that no early frame or level is missed. A failed
    // start comes out of runTask as an exception and fails the test.
    void startCapture(std::shared_ptr<TraceWriter> writer) {
        capture = std::make_unique<AudioCapture>(microphone, std::move(writer));
        listener = std::make_unique<Listener>(*capture);
        runTask(capture->start(), 30s);
    }

    const std::string sink = environment("PELM_TEST_MIC_SINK");
    const std::string source = environment("PELM_TEST_MIC_SOURCE");
    QTemporaryDir folder;
    // The microphone is declared before the capture that uses it, and the capture before the
    // listener that reads its streams, so destruction takes them apart in the safe direction.
    PulseAudioMicrophone microphone;
    std::shared_ptr<testing::MemoryTraceWriter> trace = std::make_shared<testing::MemoryTraceWriter>();
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<Listener> listener;
};

TEST_F(AudioCaptureOnTheSoundServer, OneSecondOfSpeechIsAboutFortyContiguousFramesAboveSilence) {
    const QString speech = speechFile(folder);
    {
        // The test keeps no handle of its own to this writer, so the reset at the end of the block
        // can release it before the file is read.
        startCapture(makeAudioTraceWriter(folder.path().toStdString()));
        Player player(sink, speech);
        // Counting starts only once speech is heard, so the time the server and the player need to
        // start does not distort the rate.
        runUntil([&] { return listener->loudest >= kLiveLevel; }, 30s);
        const std::size_t before = listener->frames.size();
        // At 25 ms a frame, one second should bring 40 frames; the bounds of 20 and 60 leave room
        // for uneven scheduling.
        runFor(1s);
        const std::size_t inOneSecond = listener->frames.size() - before;
        capture->stop();
        runUntil([&] { return listener->ended; });

        EXPECT_GE(inOneSecond, 20u) << "frames arrive far slower than real time";
        EXPECT_LE(inOneSecond, 60u) << "frames arrive far faster than real time";
        expectContiguous(listener->frames);
        capture.reset();  // lets the trace writer finish its queue
    }

    std::ifstream file(folder.filePath(QStringLiteral("pelm-audio.log")).toStdString());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_THAT(content.str(), HasSubstr("] installTap sr=16000.0 ch=1 fmt=3\n"));
    EXPECT_THAT(content.str(), HasSubstr("] first-buffer frames="));
    EXPECT_THAT(content.str(), HasSubstr("] engine started (isRunning=true)\n"));
    EXPECT_THAT(content.str(), HasSubstr("] engine stopped (tapBuffers="));
}

// A second virtual microphone (a null sink and its monitor remapped as a source) for the test's life;
// afterwards the session's microphone is the default again.
class SecondMicrophone {
public:
    // The sink has to exist before the source, which is built on the sink's monitor. Members are
    // initialised in the order of their declaration, so sinkModule_ must stay ahead of
    // sourceModule_.
    explicit SecondMicrophone(std::string sessionMicrophone)
        : sessionMicrophone_(std::move(sessionMicrophone))
        , sinkModule_(load({"module-null-sink", "sink_name=pelm_test_alt", "rate=16000", "channels=1"}))
        , sourceModule_(load(
              {"module-remap-source", "master=pelm_test_alt.monitor", "source_name=pelm_test_alt_mic"})) {}
    // Moves the default back to the session's microphone before taking this one down, then unloads
    // the source before the sink it draws from.
    ~SecondMicrophone() {
        pactlQuietly({"set-default-source", QString::fromStdString(sessionMicrophone_)});
        for (const QString& module : {sourceModule_, sinkModule_}) {
            if (!module.isEmpty()) {
                pactlQuietly({"unload-module", module});
            }
        }
    }
    void makeDefault() { pactl({"set-default-source", source}); }
    // Takes the source away (its sink stays).
    void remove() { pactl({"unload-module", std::exchange(sourceModule_, QString())}); }

    static constexpr const char* sink = "pelm_test_alt";
    static constexpr const char* source = "pelm_test_alt_mic";

private:
    // `pactl load-module` prints the index of the new module; it is kept without its newline as
    // the handle for unloading.
    static QString load(const QStringList& module) {
        return QString::fromStdString(pactl(QStringList{"load-module"} + module)).trimmed();
    }

    std::string sessionMicrophone_;
    QString sinkModule_;
    QString sourceModule_;
};

TEST_F(AudioCaptureOnTheSoundServer, FollowsANewDefaultSourceWithoutAGapInTheNumbering) {
    SecondMicrophone second(source);

    startCapture(trace);
    // Twenty frames are half a second of audio, enough to show that the capture was running on the
    // first source before the switch.
    runUntil([&] { return listener->frames.size() >= 20; }, 30s);
    second.makeDefault();
    runUntil([&] { return trace->has("engine restarted after config-change"); }, 30s);
    const std::size_t atSwitch = listener->frames.size();
    // Forgets the level heard so far. The speech then goes only into the second sink, so a live
    // level after this proves that the capture really listens to the new source.
    listener->loudest = 0.0f;
    Player player(SecondMicrophone::sink, speechFile(folder));
    runUntil([&] { return listener->frames.size() >= atSwitch + 40 && listener->loudest >= kLiveLevel; },
             30s);
    capture->stop();
    runUntil([&] { return listener->ended; });

    expectContiguous(listener->frames);
    EXPECT_TRUE(trace->has("config-change wantsRunning=true isRunning=true tapBuffers="));
    EXPECT_TRUE(trace->has("installTap sr=16000.0 ch=1"));
    EXPECT_FALSE(capture->failure().has_value());
}

TEST_F(AudioCaptureOnTheSoundServer, MovesToTheRemainingMicrophoneWhenItsSourceGoesAway) {
    SecondMicrophone second(source);
    // Made the default before the start, so that the capture opens this microphone and then loses
    // the one it is using.
    second.makeDefault();
    startCapture(trace);
    runUntil([&] { return listener->frames.size() >= 20; }, 30s);
    second.remove();
    runUntil([&] { return trace->has("engine restarted after config-change"); }, 30s);
    const std::size_t atSwitch = listener->frames.size();
    listener->loudest = 0.0f;
    Player player(sink, speechFile(folder));  // into the session's microphone, the one that remains
    runUntil([&] { return listener->frames.size() >= atSwitch + 40 && listener->loudest >= kLiveLevel; },
             30s);
    capture->stop();
    runUntil([&] { return listener->ended; });

    expectContiguous(listener->frames);
    // The value after isRunning= is left open, unlike in the switch test, where the old source
    // still exists and it must be true.
    EXPECT_TRUE(trace->has("config-change wantsRunning=true isRunning="));
    EXPECT_FALSE(capture->failure().has_value());
}

TEST_F(AudioCaptureOnTheSoundServer, EndsWithAnErrorWhenTheOnlyMicrophoneGoesAway) {
    MicrophoneRemoved removal(source);
    startCapture(trace);
    runUntil([&] { return listener->frames.size() >= 10; }, 30s);
    removal.remove();
    // Nobody calls stop() here: the stream ends because the capture failed, and failure() then
    // tells why.
    runUntil([&] { return listener->ended; }, 30s);

    expectContiguous(listener->frames);
    const std::optional<CaptureError> failure = capture->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), CaptureError::Kind::engineStartFailed);
    EXPECT_THAT(failure->detail(), StartsWith("no microphone"));
    // The kind is the same as for a failed start, but the sentence for the user speaks of a lost
    // microphone because recording had begun.
    EXPECT_EQ(failure->userMessage(), captureMessages::kMicrophoneLost);
    EXPECT_TRUE(trace->has("config-change wantsRunning=true isRunning="));
    EXPECT_TRUE(trace->has("config-change rebuild FAILED: no microphone"));
}

// Sets environment variables for the test's life.
class EnvironmentOverride {
public:
    explicit EnvironmentOverride(std::map<std::string, std::string> values) {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            // An unset variable is stored as nullopt and an empty one as an empty string, so that
            // the destructor can unset the first and restore the second.
            previous_[name] = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvironmentOverride() {
        for (const auto& [name, value] : previous_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> previous_;
};

// A Unix socket nobody listens on.
std::string deadSocket(const QTemporaryDir& folder) {
    // bind() creates the socket file and close() leaves it behind. With no listen() on it, a
    // connection is refused, whereas a path without a file would give a different error from the
    // one the test expects.
    const std::string path = folder.filePath(QStringLiteral("dead-socket")).toStdString();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy adds no terminator; the zeroed structure and the byte held back supply it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // A failed socket() is caught here too, since bind() on the descriptor -1 fails.
    if (!bound) {
        throw std::runtime_error("cannot make a socket at " + path);
    }
    return path;
}

TEST_F(AudioCaptureOnTheSoundServer, WithoutASoundServerStartFailsAndStartsNone) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // PULSE_SERVER leads to the refusing socket, and the fresh XDG_RUNTIME_DIR would show the
    // files of a server started in its place. The fixture's microphone was built before this
    // override, so the test needs it to read the environment when it connects.
    const EnvironmentOverride noServer(
        {{"PULSE_SERVER", "unix:" + deadSocket(folder)}, {"XDG_RUNTIME_DIR", runtime.path().toStdString()}});
    // Declared after the override, so it is destroyed before the real environment comes back.
    AudioCapture orphan(microphone, trace);

    try {
        runTask(orphan.start(), 30s);
        ADD_FAILURE() << "start() succeeded without a sound server";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::engineStartFailed);
        EXPECT_EQ(error.detail(), "cannot connect to the sound server: Connection refused");
        EXPECT_EQ(error.userMessage(), captureMessages::kNoSoundServer);
    }
    EXPECT_TRUE(trace->has("engine start FAILED: cannot connect to the sound server"));
    EXPECT_TRUE(QDir(runtime.path()).isEmpty()) << "a sound server was started";
}

}  // namespace
}  // namespace pelm
