/*
 * Checks the trace of permission states: the wording of a message, the file it is appended to and
 * how an existing link in that file's place is treated. The message test calls the formatter
 * directly, while the others write through a `PermissionTrace` on a temporary folder and read the
 * result back from disk. Each test uses its own folder, so no lines carry over.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/controller/PermissionTrace.h"

namespace pelm {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The microphone state appears as its number: 0 for not determined, 2 for denied, 3 for
// authorized.
TEST(PermissionTrace, FormatsTheReasonWithBothPermissionStates) {
    EXPECT_EQ(permissionTraceMessage("endSession source=ptt", false, MicrophoneAuthorization::denied),
              "endSession source=ptt ax=false mic=2");
    EXPECT_EQ(permissionTraceMessage("bootstrap-initial", true, MicrophoneAuthorization::authorized),
              "bootstrap-initial ax=true mic=3");
    EXPECT_EQ(permissionTraceMessage("x", true, MicrophoneAuthorization::notDetermined), "x ax=true mic=0");
}

TEST(PermissionTrace, CreatesAPrivateFileAndAppendsStampedLines) {
    QTemporaryDir folder;
    const PermissionTrace trace(folder.path().toStdString());
    trace.write("first", false, MicrophoneAuthorization::denied);
    // The non-ASCII reason must come back unchanged as UTF-8.
    trace.write("second ünïcode", true, MicrophoneAuthorization::authorized);

    EXPECT_EQ(trace.path(), std::filesystem::path(folder.path().toStdString()) / "pelm-perms.log");
    const QStringList lines = QString::fromStdString(contents(trace.path())).split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines, each ending in a line feed
    EXPECT_TRUE(lines[2].isEmpty());
    const QRegularExpression first(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] first ax=false mic=2$)");
    const QRegularExpression second(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] second ünïcode ax=true mic=3$)");
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(second.match(lines[1]).hasMatch()) << lines[1].toStdString();

    struct stat info {};
    ASSERT_EQ(::stat(trace.path().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

// The link is planted under the log's own name before the write, so following it would append the
// message to the target, whose content must stay as it was.
TEST(PermissionTrace, NeverWritesThroughALink) {
    QTemporaryDir folder;
    const std::filesystem::path base = folder.path().toStdString();
    const std::filesystem::path victim = base / "victim.txt";
    std::ofstream(victim) << "precious\n";
    std::filesystem::create_symlink(victim, base / "pelm-perms.log");

    PermissionTrace(base).write("dictated words", true, MicrophoneAuthorization::authorized);

    EXPECT_EQ(contents(victim), "precious\n");
}

}  // namespace
}  // namespace pelm
