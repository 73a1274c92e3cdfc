/*
 * Everything here advances by polling: waitFor() runs short nested event loops, and the signals
 * and coroutines served inside them change the state its condition looks at. Target turns lines of
 * its child's standard output into pid and text. focusTextField() builds on both, waiting for a
 * pid before it looks for a focus snapshot that matches it.
 */
#include "DesktopTarget.h"

#include <cstdio>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace pelm::bench {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    // Tested before the clock, so a condition that already holds succeeds without running the
    // loop.
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool InjectionPlatform::start() {
    bool started = false;
    bool done = false;
    // The lambda captures nothing: its temporary closure is gone after this statement, while
    // parameters stay in the coroutine's frame across the co_await.
    [](AtspiAccessibleText& accessibility, bool& started, bool& done) -> QCoro::Task<> {
        started = co_await accessibility.start();
        done = true;
    }(accessibility, started, done);
    return waitFor([&] { return done; }) && started;
}

Target::Target(const QString& program, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        // One signal can bring several lines or part of one; an unfinished line stays buffered
        // until its newline arrives.
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("ready "))) {
                pid = line.mid(6).toInt();
            } else if (line.startsWith(QStringLiteral("state "))) {
                text = QJsonDocument::fromJson(line.mid(6).toUtf8())
                           .object()
                           .value(QStringLiteral("text"))
                           .toString();
            }
        }
    });
    process_.start(program, arguments);
}

Target::~Target() {
    // Closing the channel gives the child end of file on its input; kill() follows if it has not
    // finished within 3 seconds.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool focusTextField(Target& target, const FocusCapturer& capturer) {
    if (!waitFor([&] { return target.pid != 0; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "the target application did not start\n");
        return false;
    }
    target.send(QStringLiteral("focus text"));
    if (!waitFor([&] {
            const FocusSnapshot snapshot = capturer.capture();
            return snapshot.pid() == target.pid && snapshot.supportsAXText();
        })) {
        std::fprintf(stderr, "the target's field did not get the focus\n");
        return false;
    }
    return true;
}

void Target::send(const QString& command) {
    process_.write((command + QStringLiteral("\n")).toUtf8());
}

}  // namespace pelm::bench
