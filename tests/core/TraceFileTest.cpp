/*
 * Checks a trace file that gets one time-stamped line per append() and is emptied by clear(). The
 * first test covers the time formats alone; the others each work in a temporary folder of their
 * own and read the file back from disk. Besides the content they check which files the trace may
 * touch: its own file is made private, while a link, a FIFO or another user's file at its path is
 * left as it was.
 */
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/TraceFile.h"

namespace pelm {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, so an empty result does not show that
// the file exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    // Replaces what the file held. The temporary stream is closed at the end of the statement, so
    // the content is on disk for the next step.
    std::ofstream(path, std::ios::binary) << content;
}

struct TimeCase {
    sys_time<milliseconds> time;
    const char* utc;
    const char* iso;
};

// Fractions are cut off, not rounded: 9:05:03 and 999 ms is written as 09:05:03.
TEST(TraceTime, FormatsUtcAndIso8601WithoutFractions) {
    const TimeCase cases[] = {
        {sys_days{1970y / 1 / 1}, "1970-01-01 00:00:00 +0000", "1970-01-01T00:00:00Z"},
        {sys_days{2026y / 12 / 16} + 9h + 5min + 3s + 999ms, "2026-12-16 09:05:03 +0000",
         "2026-12-16T09:05:03Z"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, "2024-02-29 23:59:59 +0000", "2024-02-29T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTraceTime(c.time, TraceTimeStyle::utc), c.utc);
        EXPECT_EQ(formatTraceTime(c.time, TraceTimeStyle::iso8601), c.iso);
    }
    EXPECT_EQ(formatTraceLine(sys_days{1970y / 1 / 1}, TraceTimeStyle::utc, "start ax=true mic=3"),
              "[1970-01-01 00:00:00 +0000] start ax=true mic=3\n");
}

class TraceFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a valid folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    fs::path dir() const { return folder.path().toStdString(); }

    // Removes the folder and what is in it when the test ends.
    QTemporaryDir folder;
};

TEST_F(TraceFileTest, CreatesAPrivateFileAndAppendsOneLinePerEvent) {
    const TraceFile trace(dir(), "pelm-audio.log");
    trace.append("first");
    trace.append("second");

    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000\] (first|second)\n)");
    const std::string content = readFile(trace.path());
    // Only the first line is matched as a whole, up to and including its line break; the second is
    // checked by its ending.
    EXPECT_TRUE(std::regex_match(content.substr(0, content.find('\n') + 1), line)) << content;
    EXPECT_THAT(content, ::testing::EndsWith("] second\n"));
    EXPECT_EQ(fs::status(trace.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TraceFileTest, AppendsToAnExistingFileAndMakesItPrivate) {
    const fs::path path = dir() / "pelm-perms.log";
    writeFile(path, "[earlier] line\n");
    // Lets others read the file beforehand, so the last check shows that append() took that right
    // away from a file that already existed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    TraceFile(dir(), "pelm-perms.log", TraceTimeStyle::iso8601).append("begin");

    const std::string content = readFile(path);
    EXPECT_THAT(content, ::testing::StartsWith("[earlier] line\n["));
    EXPECT_TRUE(
        std::regex_search(content, std::regex(R"(\n\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\] begin\n$)")))
        << content;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(TraceFileTest, NeverFollowsALinkPlantedAtItsPath) {
    const fs::path victim = dir() / "victim";
    writeFile(victim, "precious\n");
    fs::create_symlink(victim, dir() / "pelm-bubble.log");

    const TraceFile trace(dir(), "pelm-bubble.log");
    trace.append("visible");
    // Both ways of changing the file are tried, because each could reach the victim through the
    // link: one by adding to it, the other by emptying it.
    trace.clear();

    EXPECT_EQ(readFile(victim), "precious\n");
}

TEST_F(TraceFileTest, DoesNotBlockOnOrWriteToAFifo) {
    const fs::path path = dir() / "pelm-audio.log";
    // Opening a FIFO for writing normally blocks until somebody reads from it, and nobody does
    // here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TraceFile(dir(), "pelm-audio.log").append("nobody reads this");  // must return, not hang
    EXPECT_TRUE(fs::is_fifo(path));
}

TEST_F(TraceFileTest, LeavesAFileOfAnotherUserAlone) {
    // Only root may give a file away with chown, so an ordinary run skips the test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs root";
    }
    const fs::path path = dir() / "pelm-auth-debug.log";
    writeFile(path, "theirs\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

    const TraceFile trace(dir(), "pelm-auth-debug.log", TraceTimeStyle::iso8601);
    // Root may write to any file, so the permissions would not hold these calls back; the owner
    // has to make the difference.
    trace.append("ours");
    trace.clear();

    EXPECT_EQ(readFile(path), "theirs\n");
}

TEST_F(TraceFileTest, ClearEmptiesTheTrace) {
    const TraceFile trace(dir(), "pelm-auth-debug.log", TraceTimeStyle::iso8601);
    trace.append("old sign-in");
    trace.clear();
    EXPECT_EQ(readFile(trace.path()), "");
    // The same object goes on working after clear(), and the new line is appended to the emptied
    // file.
    trace.append("new sign-in");
    EXPECT_THAT(readFile(trace.path()), ::testing::EndsWith("] new sign-in\n"));
}

// All threads share one TraceFile without a lock of their own, so keeping each line whole is up to
// append().
TEST_F(TraceFileTest, LinesFromManyThreadsNeverInterleave) {
    const TraceFile trace(dir(), "pelm-audio.log");
    const std::string payload(200, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                trace.append(payload);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }

    std::istringstream lines(readFile(trace.path()));
    // A time stamp in brackets, a space and exactly 200 x. A line broken into by another one would
    // not match.
    const std::regex whole(R"(\[[^\]]+\] x{200})");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, whole)) << "torn line: " << line;
    }
    // 8 threads with 100 lines each; a lower count would mean lost lines.
    EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace pelm
