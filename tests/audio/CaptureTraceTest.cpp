/*
 * Checks the text that CaptureTrace writes through a TraceWriter, and how the file-backed writer
 * stores its lines. Capture events go in as calls, an in-memory writer collects the resulting
 * lines, and whole lines are compared, so a change of wording fails here. The last test writes a
 * real file in a temporary folder and reads it back once the writer is gone.
 */
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "MemoryTraceWriter.h"
#include "audio/CaptureTrace.h"
#include "audio/TraceWriter.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;

TEST(TraceNumber, WritesTheShortestPlainDecimalWithAFraction) {
    EXPECT_EQ(traceNumber(48000.0), "48000.0");
    EXPECT_EQ(traceNumber(16000.0), "16000.0");
    EXPECT_EQ(traceNumber(0.0), "0.0");
    // This must be formatted as a float: widened to double, the same value would need many more
    // digits.
    EXPECT_EQ(traceNumber(0.0123f), "0.0123");
    EXPECT_EQ(traceNumber(0.5f), "0.5");
    EXPECT_EQ(traceNumber(1.0f), "1.0");
    // The shortest digits that still identify the float; the exact value is 0.000030517578125.
    EXPECT_EQ(traceNumber(1.0f / 32768.0f), "0.000030517578") << "never in exponent form";
}

TEST(CaptureTrace, WritesTheFirstBufferThenEveryFortiethWithItsWindowPeak) {
    auto writer = std::make_shared<testing::MemoryTraceWriter>();
    CaptureTrace trace(writer);
    // Raw peaks of chosen buffers; the others are silent.
    const std::map<int, float> peaks = {{1, 0.5f}, {7, 0.75f}, {40, 0.25f}, {41, 0.0625f}, {79, 0.125f}};
    // Buffers 1 to 40 form the first window, where 0.75 from buffer 7 beats 0.5 from buffer 1.
    // Buffers 41 to 80 reach 0.125 at buffer 79, and 81 to 120 are silent, so the peak must
    // restart after each summary line.
    for (int buffer = 1; buffer <= 121; ++buffer) {
        const auto peak = peaks.find(buffer);
        trace.bufferReceived(400, 16000.0, peak != peaks.end() ? peak->second : 0.0f);
        if (buffer == 41) {
            EXPECT_EQ(writer->lines().size(), 2u) << "buffer 41 writes nothing";
        }
    }

    EXPECT_THAT(
        writer->lines(),
        ElementsAre("first-buffer frames=400 sr=16000.0 rawPeak=0.5", "buffers=40 rawPeak(window)=0.75",
                    "buffers=80 rawPeak(window)=0.125", "buffers=120 rawPeak(window)=0.0"));
    EXPECT_EQ(trace.buffers(), 121u);
}

TEST(CaptureTrace, WritesTheCaptureEventsInItsOwnWords) {
    auto writer = std::make_shared<testing::MemoryTraceWriter>();
    CaptureTrace trace(writer);
    trace.sourceSelected(
        {.name = "mic", .description = "Mic", .sampleRate = 44100, .channels = 2, .sampleFormat = 5});
    trace.engineStarted(true);
    trace.bufferReceived(400, 16000.0, 0.0f);
    trace.configurationChange(true, false);
    trace.restartedAfterConfigurationChange(true);
    trace.rebuildFailed("no microphone");
    trace.engineStartFailed("Connection refused");
    trace.engineStopped();

    EXPECT_THAT(writer->lines(),
                ElementsAre("installTap sr=44100.0 ch=2 fmt=5", "engine started (isRunning=true)",
                            "first-buffer frames=400 sr=16000.0 rawPeak=0.0",
                            "config-change wantsRunning=true isRunning=false tapBuffers=1",
                            "engine restarted after config-change (isRunning=true)",
                            "config-change rebuild FAILED: no microphone",
                            "engine start FAILED: Connection refused", "engine stopped (tapBuffers=1)"));
}

TEST(BackgroundTraceWriter, AppendsStampedLinesInOrderFromAnyThread) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        const std::shared_ptr<TraceWriter> writer = makeAudioTraceWriter(folder.path().toStdString());
        writer->write("installTap sr=16000.0 ch=1 fmt=3");
        // Joined before the next write, so that the order of the lines is fixed although two
        // threads write.
        std::thread([&] { writer->write("first-buffer frames=400 sr=16000.0 rawPeak=0.0"); }).join();
        writer->write("engine stopped (tapBuffers=1)");
    }  // the writer's thread finishes its queue before it goes away

    std::ifstream file(folder.filePath("pelm-audio.log").toStdString());
    std::stringstream content;
    content << file.rdbuf();
    // The pattern must match the whole file: its final newline requires the last line to be
    // terminated, and extra lines fail. The first stamp is checked in detail, the later ones just
    // for their brackets.
    const std::regex expected(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] installTap sr=16000\.0 ch=1 fmt=3
\[[^\]]+\] first-buffer frames=400 sr=16000\.0 rawPeak=0\.0
\[[^\]]+\] engine stopped \(tapBuffers=1\)
)");
    EXPECT_TRUE(std::regex_match(content.str(), expected)) << content.str();
}

}  // namespace
}  // namespace pelm
