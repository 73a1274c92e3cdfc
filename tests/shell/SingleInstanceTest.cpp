// Two launches in one process, each with its own listener on one socket: the second hands over to the
// first, which is asked to show its window; a forwarded sign-in redirect asks too.
#include <atomic>
#include <thread>

#include <QTemporaryDir>
#include <QWidget>
#include <gmock/gmock.h>

#include "app/shell/SingleInstance.h"
#include "platform/linux/RedirectChannel.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

class SingleInstanceTest : public ::testing::Test {
protected:
    // A second launch blocks while it hands over, so it runs on a thread while this one serves the first.
    SingleInstance::Claim claimFromAnotherThread() {
        std::atomic<SingleInstance::Claim> result = SingleInstance::Claim::failed;
        std::atomic<bool> done = false;
        std::thread second([&] {
            RedirectListener listener(socketPath);
            result = SingleInstance(listener).claim();
            done = true;
        });
        runUntil([&] { return done.load(); }, 15s);
        second.join();
        return result;
    }

    QTemporaryDir folder;
    QString socketPath = folder.filePath(QStringLiteral("instance"));
    RedirectListener listener{socketPath};
    SingleInstance first{listener};
    int showRequests = 0;
    QMetaObject::Connection counting =
        QObject::connect(&first, &SingleInstance::showWindowRequested, [this] { ++showRequests; });
};

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheFirstToShowItsWindow) {
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);

    EXPECT_EQ(claimFromAnotherThread(), SingleInstance::Claim::handedOver);
    runUntil([&] { return showRequests == 1; });
    EXPECT_TRUE(listener.isListening());

    EXPECT_EQ(claimFromAnotherThread(), SingleInstance::Claim::handedOver);
    runUntil([&] { return showRequests == 2; });
}

TEST_F(SingleInstanceTest, AForwardedSignInRedirectAlsoShowsTheWindow) {
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    std::atomic<bool> done = false;
    std::thread browser([&] {
        forwardRedirect(QUrl(QStringLiteral("com.example.apps:/oauthredirect?code=C")), socketPath, 10s);
        done = true;
    });
    runUntil([&] { return done.load() && showRequests == 1; }, 15s);
    browser.join();
}

TEST(LaunchRequest, HandsOnASignInRedirectAndOtherwiseAsksForTheWindow) {
    const QString program = QStringLiteral("/usr/bin/pelm");
    const QString redirect = QStringLiteral("com.googleusercontent.apps.123:/oauthredirect?code=C&state=S");
    EXPECT_EQ(launchRequest({program, redirect}), QUrl(redirect));
    for (const QStringList& arguments :
         {QStringList{program}, QStringList{program, QString()},
          QStringList{program, QStringLiteral("--verbose")},
          QStringList{program, QStringLiteral("/home/me/notes.txt")},
          QStringList{program, QStringLiteral("file:///home/me/notes.txt")},
          QStringList{program, QStringLiteral("1x:/bad-scheme")}, QStringList{program, redirect, redirect}}) {
        EXPECT_EQ(launchRequest(arguments), showWindowRequest()) << arguments.join(u' ').toStdString();
    }
}

TEST_F(SingleInstanceTest, ASecondLaunchByTheBrowserHandsItsRedirectToTheFirst) {
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    QList<QUrl> received;
    QObject::connect(&listener, &RedirectListener::redirectReceived,
                     [&](const QUrl& url) { received << url; });
    const QUrl redirect(QStringLiteral("com.example.apps:/oauthredirect?code=C"));
    std::atomic<SingleInstance::Claim> result = SingleInstance::Claim::failed;
    std::atomic<bool> done = false;
    std::thread second([&] {
        RedirectListener secondListener(socketPath);
        result = SingleInstance(secondListener)
                     .claim(launchRequest({QStringLiteral("pelm"), redirect.toString()}));
        done = true;
    });
    runUntil([&] { return done.load() && received.size() == 1; }, 15s);
    second.join();
    EXPECT_EQ(result.load(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(received.value(0), redirect);
    EXPECT_EQ(showRequests, 1);
}

TEST(PresentWindow, RestoresAMinimizedOrHiddenWindow) {
    QWidget window;
    window.showMinimized();
    presentWindow(window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    window.hide();
    presentWindow(window);
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace pelm
