// The clipboard and the paste strategy against real applications on the test session's X server, with the
// session's clipboard manager running: it copies each new clipboard content, so its fetches must never pass
// for the target's paste. The other application is tests/inject/ClipboardPeer.cpp.
#include <deque>

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/Clock.h"
#include "inject/FakeOwnWindowText.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionStrategies.h"
#include "inject/LineProcess.h"
#include "inject/LinuxInjectionBackends.h"
#include "inject/TextInjector.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runTask;
using testing::runUntil;

const QString dictated = QStringLiteral("héllo wörld ✓ dictated");
const QString usersWords = QStringLiteral("words the user copied");

// A ClipboardPeer process: its answers in order, and the last text of its line edit.
class Peer {
public:
    Peer()
        : process_(QStringLiteral(PELM_CLIPBOARD_PEER), {}, [this](const QString& line) {
            if (line.startsWith(QStringLiteral("line "))) {
                line_ = line.mid(5);
            } else if (line == QStringLiteral("fetched")) {
                ++fetches_;
            } else {
                answers_.push_back(line);
            }
        }) {
        pid_ = answer().section(QLatin1Char(' '), 1).toInt();
    }

    std::int32_t pid() const { return pid_; }
    const QString& line() const { return line_; }
    // How many times other applications fetched the text it copied.
    int fetches() const { return fetches_; }

    void send(const QString& command) { process_.writeLine(command); }

    // The next answer line, waiting up to `limit` for it.
    QString answer(std::chrono::milliseconds limit = 30s) {
        runUntil([this] { return !answers_.empty(); }, limit);
        QString next = answers_.front();
        answers_.pop_front();
        return next;
    }

private:
    std::int32_t pid_ = 0;
    QString line_;
    int fetches_ = 0;
    std::deque<QString> answers_;
    testing::LineProcess process_;  // last: its lines arrive once the members above exist
};

class ClipboardDesktop : public ::testing::Test, protected testing::LinuxInjectionBackends {
protected:
    // The targets are other applications: our own window is never asked for text.
    testing::FakeOwnWindowText notOurWindow;

    void SetUp() override { ASSERT_TRUE(runTask(accessibility.start())) << "no accessibility bus"; }

    // Brings `target` to the front with its line edit focused, and records the focus. A window shown a moment
    // ago may not take the focus yet: it is asked again now and then.
    FocusSnapshot focusOn(Peer& target) {
        QElapsedTimer sinceAsked;
        runUntil(
            [&] {
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 500) {
                    target.send(QStringLiteral("focus"));
                    sinceAsked.start();
                }
                if (windows.frontApplication().pid != target.pid()) {
                    windows.requestActivation(target.pid());
                    return false;
                }
                const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
                return snapshot.pid() == target.pid() && snapshot.supportsAXText();
            },
            30s);
        return FocusCapturer(windows, accessibility).capture();
    }

    // A target whose line edit pastes as `pasting` says ("paste-delay <ms>", "paste-off"), in front.
    FocusSnapshot startTarget(Peer& target, const QString& pasting) {
        target.send(pasting);
        return focusOn(target);
    }

    // The user's application reads the clipboard: it holds what it held before the dictation.
    static void expectClipboardBack(Peer& user) {
        user.send(QStringLiteral("read-text"));
        EXPECT_EQ(user.answer(), QStringLiteral("text ") + usersWords);
    }

    // Another application holds `text` on the clipboard: the user's clipboard before the dictation.
    void userCopies(Peer& user, const QString& text) {
        user.send(QStringLiteral("copy-text ") + text);
        ASSERT_EQ(user.answer(), QStringLiteral("copied"));
        runUntil([&] { return clipboard.ownerPid() == user.pid(); });
    }

    // Saves the clipboard while a timer counts the event loop's turns in `ticks_`.
    ClipboardContents saveWhileCountingTicks() {
        ticks_ = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks_; });
        ticker.start(10ms);
        return runTask(clipboard.save(), 60s);
    }

    int ticks_ = 0;
};

TEST_F(ClipboardDesktop, SessionRunsAClipboardManagerThatCopiesEachNewContent) {
    if (qEnvironmentVariable("PELM_SESSION_CLIPBOARD_MANAGER") == QStringLiteral("0")) {
        GTEST_SKIP() << "the session was started without its clipboard manager";
    }
    Peer user;
    userCopies(user, usersWords);
    // A manager still waiting on an owner that stopped answering (another test's) gives up only after
    // GTK's 30 s selection time-out.
    runUntil([&] { return user.fetches() > 0; }, 45s);
}

TEST_F(ClipboardDesktop, SlowTargetGetsTheDictatedTextAndTheUsersClipboardComesBack) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const FocusSnapshot snapshot = startTarget(target, QStringLiteral("paste-delay 600"));

    runTask(ClipboardInjectionStrategy(desktop, 200).inject(dictated, snapshot, {}), 30s);
    runUntil([&] { return target.line() == dictated; });
    expectClipboardBack(user);
}

TEST_F(ClipboardDesktop, PasteNobodyFetchesFailsAndTheNextStrategyDelivers) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const FocusSnapshot snapshot = startTarget(target, QStringLiteral("paste-off"));

    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, notOurWindow).inject(dictated, snapshot), 30s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("ax"));
    EXPECT_EQ(outcome.fallbacks,
              QStringList{QStringLiteral("clipboard: unsupported: no application fetched the pasted text")});
    runUntil([&] { return target.line() == dictated; });
    expectClipboardBack(user);
}

TEST_F(ClipboardDesktop, LargePictureIsSavedOnceWhileTheEventLoopRunsAndComesBackWhole) {
    Peer user;
    user.send(QStringLiteral("copy-image 3000 2000"));
    const QString copied = user.answer();
    ASSERT_TRUE(copied.startsWith(QStringLiteral("copied "))) << copied.toStdString();
    runUntil([&] { return clipboard.ownerPid() == user.pid(); });

    // The owner encodes the picture on request, which takes it a while: our event loop keeps running.
    const ClipboardContents saved = saveWhileCountingTicks();
    EXPECT_GE(ticks_, 3) << "the event loop stood still while the clipboard was saved";
    // One encoding of the picture: not the dozen the owner's toolkit derives, nor the protocol's targets.
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].size(), 1u);
    EXPECT_EQ(saved[0][0].first, QStringLiteral("image/png"));

    clipboard.restore(saved);
    user.send(QStringLiteral("read-image"));
    EXPECT_EQ(user.answer(60s), QStringLiteral("image 3000x2000 ") + copied.mid(7));
}

TEST_F(ClipboardDesktop, OwnerThatStopsAnsweringEndsTheSavingWhileTheEventLoopRuns) {
    Peer user;
    userCopies(user, usersWords);
    user.send(QStringLiteral("freeze 8000"));
    ASSERT_EQ(user.answer(), QStringLiteral("freezing"));

    EXPECT_TRUE(saveWhileCountingTicks().empty());
    EXPECT_GE(ticks_, 3) << "the event loop stood still while waiting for the owner";
}

}  // namespace
}  // namespace pelm
