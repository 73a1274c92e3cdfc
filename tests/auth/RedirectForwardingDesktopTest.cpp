// A sign-in redirect reaching the running Pelm from a second process: started by hand, and started by the
// desktop as the handler of the redirect's URL scheme.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "core/Clock.h"
#include "platform/linux/BrowserWebAuthSession.h"
#include "platform/linux/RedirectChannel.h"
#include "platform/linux/SchemeHandlerEntry.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;

const QString kHelper = QStringLiteral(PELM_REDIRECT_FORWARD_HELPER);
const QString kScheme = QStringLiteral("com.googleusercontent.apps.1234-abc");

// Runs a program to its end while this thread serves the listener; its exit code.
int runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return -1;
    }
    runUntil([&] { return process.state() == QProcess::NotRunning; }, 30s);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class RedirectForwarding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(defaultRedirectSocketPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/'));
        ASSERT_EQ(listener.listen(), RedirectListener::ListenResult::listening);
        QObject::connect(&listener, &RedirectListener::redirectReceived,
                         [this](const QUrl& url) { received.append(url); });
    }

    RedirectListener listener;  // on the default socket in $XDG_RUNTIME_DIR
    QList<QUrl> received;
    const QUrl redirect{kScheme + QStringLiteral(":/oauthredirect?state=S%2B1&code=4/0Ab_c")};
};

TEST_F(RedirectForwarding, ASecondProcessHandsTheUrlToTheRunningOne) {
    EXPECT_EQ(runProgram(kHelper, {redirect.toString(QUrl::FullyEncoded)}), 0);
    runUntil([&] { return !received.isEmpty(); });
    EXPECT_EQ(received, QList<QUrl>{redirect});
}

TEST_F(RedirectForwarding, ASecondProcessKnowsWhenNoPelmIsRunning) {
    QTemporaryDir empty;
    EXPECT_EQ(
        runProgram(kHelper, {redirect.toString(QUrl::FullyEncoded), empty.filePath(QStringLiteral("none"))}),
        2);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(RedirectForwarding, TheDesktopStartsTheRegisteredHandlerWithTheRedirect) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    // The registration Pelm writes when a Google sign-in starts, with the helper standing in for Pelm.
    BrowserWebAuthOptions options;
    options.registerScheme = [](const QString& scheme) {
        SchemeHandlerRegistration registration = SchemeHandlerRegistration::forThisProgram();
        registration.executable = kHelper;
        return registerSchemeHandler(registration, scheme);
    };
    options.openPage = [](const QUrl&) {
        return true;
    };  // the user signs in; the browser redirects below
    ManualClock clock;
    BrowserWebAuthSession session(listener, clock, options);
    auto attempt =
        session.start(QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")), kScheme);
    ASSERT_TRUE(attempt);

    EXPECT_EQ(runProgram(gio, {QStringLiteral("open"), redirect.toString(QUrl::FullyEncoded)}), 0);
    const WebAuthOutcome outcome = runTask(attempt->completion({}), 30s);
    EXPECT_EQ(outcome.callback, redirect);
}

}  // namespace
}  // namespace pelm
