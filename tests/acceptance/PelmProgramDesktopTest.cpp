// The program harness's look at the session's windows (PelmProgram.h), as the acceptance tests and the
// idle benchmark use it, while another program's windows come and go; and the program's life tied to the
// test's.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "acceptance/PelmProgram.h"
#include "support/EventLoop.h"

// Last: Xlib's macros clash with names in Qt and gtest.
#include <X11/Xlib.h>

namespace pelm {
namespace {

// Windows titled `title` of process `pid`, each mapped and destroyed at once, over and over, on a
// connection and thread of their own until this object goes away.
class ShortLivedWindows {
public:
    ShortLivedWindows(std::uint32_t pid, const char* title)
        : thread_([this, pid, title] { run(pid, title); }) {}
    ~ShortLivedWindows() {
        stop_ = true;
        thread_.join();
    }
    ShortLivedWindows(const ShortLivedWindows&) = delete;
    ShortLivedWindows& operator=(const ShortLivedWindows&) = delete;

private:
    void run(std::uint32_t pid, const char* title) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, 11, "_NET_WM_PID");
        xcb_intern_atom_reply_t* pidAtom = xcb_intern_atom_reply(connection, cookie, nullptr);
        while (!stop_ && xcb_connection_has_error(connection) == 0) {
            const xcb_window_t window = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 40, 40, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                8, static_cast<std::uint32_t>(std::strlen(title)), title);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, pidAtom->atom, XCB_ATOM_CARDINAL,
                                32, 1, &pid);
            xcb_map_window(connection, window);
            xcb_destroy_window(connection, window);
            xcb_flush(connection);
        }
        std::free(pidAtom);
        xcb_disconnect(connection);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SessionWindows, AWindowThatVanishesWhileItIsReadIsSkipped) {
    // Xlib's own handler, as in a program without Qt's GUI: an error ends the process.
    const XErrorHandler qtHandler = XSetErrorHandler(nullptr);
    {
        const ShortLivedWindows windows(static_cast<std::uint32_t>(::getpid()), "Pelm");
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 3000) {
            testing::x11::largestViewableWindow(::getpid(), QStringLiteral("Pelm"));
        }
    }
    XSetErrorHandler(qtHandler);
    SUCCEED() << "no X error ended the process";
}

using namespace std::chrono_literals;

constexpr char kStartPelmAndWait[] = "PELM_TEST_START_PELM_AND_WAIT";

// The test process's part below, run in a process of its own: it starts the program, says its pid and
// waits to be killed.
TEST(PelmProcessLifetime, StartsThePelmAndWaits) {
    if (!qEnvironmentVariableIsSet(kStartPelmAndWait)) {
        GTEST_SKIP() << "run by EndsWithTheTestThatStartedIt";
    }
    testing::PelmHome home;
    testing::PelmProcess pelm(home.environment(1));
    // Started and idle: it writes nothing more that would end it once nobody reads its output.
    testing::runUntil(
        [&] { return pelm.logContains(QStringLiteral("event tap started")) || !pelm.running(); }, 60s);
    testing::runFor(2s);
    std::printf("pelm pid %lld\n", static_cast<long long>(pelm.pid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(300s);
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool hasEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) == "Z";
}

// A test killed by its time limit takes its program with it: a program left behind would keep the hotkeys
// and the clipboard of the desktop that the next tests share.
TEST(PelmProcessLifetime, EndsWithTheTestThatStartedIt) {
    QProcess test;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kStartPelmAndWait), QStringLiteral("1"));
    test.setProcessEnvironment(environment);
    test.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=PelmProcessLifetime.StartsThePelmAndWaits")});
    ASSERT_TRUE(test.waitForStarted(20'000));
    QByteArray said;
    qint64 pelmPid = 0;
    testing::runUntil(
        [&] {
            said += test.readAllStandardOutput();
            const qsizetype at = said.indexOf("pelm pid ");
            const qsizetype end = said.indexOf('\n', at);
            if (at >= 0 && end > at) {
                pelmPid = said.mid(at + 9, end - at - 9).toLongLong();
            }
            return pelmPid > 0 || test.state() == QProcess::NotRunning;
        },
        60s);
    ASSERT_GT(pelmPid, 0) << "the test process said: " << said.toStdString();

    test.kill();  // as ctest ends a test past its limit
    test.waitForFinished(20'000);
    try {
        testing::runUntil([pelmPid] { return hasEnded(pelmPid); }, 10s);
    } catch (const testing::WaitTimedOut&) {
        ::kill(static_cast<pid_t>(pelmPid), SIGKILL);
        FAIL() << "pelm (pid " << pelmPid << ") outlived the test that started it";
    }
}

// A program that outlives its SIGTERM (here: stopped, so that the signal waits) fails its test, and every
// thread's state and stack are in the test's output before it is killed.
TEST(PelmProcessLifetime, AProgramThatOutlivesItsSigtermHasItsStacksWrittenOut) {
    testing::PelmHome home;
    auto pelm = std::make_unique<testing::PelmProcess>(home.environment(1));
    testing::runUntil(
        [&] { return pelm->logContains(QStringLiteral("event tap started")) || !pelm->running(); }, 60s);
    ASSERT_TRUE(pelm->running());
    ASSERT_EQ(::kill(static_cast<pid_t>(pelm->pid()), SIGSTOP), 0);

    ::testing::TestPartResultArray failures;
    ::testing::internal::CaptureStderr();
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        pelm.reset();
    }
    const std::string output = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("did not end within 20 s of SIGTERM"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_NE(output.find("still running 10 s after SIGTERM"), std::string::npos) << output;
    EXPECT_NE(output.find(": state T"), std::string::npos) << "each thread's state, stopped\n" << output;
    EXPECT_NE(output.find("Thread 1 "), std::string::npos) << "gdb's stacks\n" << output;
}

}  // namespace
}  // namespace pelm
