#include "support/WindowManager.h"

#include <QRegularExpression>
#include <QWidget>

#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

// A property of the root window as xprop prints it ("" when xprop failed).
QString rootProperty(const QString& name) {
    QProcess process;
    process.start(QStringLiteral("xprop"), {QStringLiteral("-root"), name});
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

unsigned long activeWindow() {
    const QString text = rootProperty(QStringLiteral("_NET_ACTIVE_WINDOW"));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("# (0x[0-9a-fA-F]+)")).match(text);
    return match.hasMatch() ? match.captured(1).toULong(nullptr, 16) : 0;
}

WindowManager::WindowManager() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!process_.waitForStarted(10000)) {
        return;
    }
    auto announced = [] {
        return rootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QStringLiteral("window id"));
    };
    // Announced is not yet managing: a window mapped while it still starts up can be lost. Wait until it
    // manages a probe window, mapping the probe again when it was missed.
    QWidget probe;
    probe.setWindowTitle(QStringLiteral("window manager probe"));
    probe.resize(10, 10);
    auto managed = [&probe] {
        return rootProperty(QStringLiteral("_NET_CLIENT_LIST"))
            .contains(QStringLiteral("0x%1").arg(probe.winId(), 0, 16));
    };
    try {
        runUntil(announced, std::chrono::seconds(20));
        for (int attempt = 0; attempt < 10 && !running_; ++attempt) {
            probe.show();
            try {
                runUntil(managed, std::chrono::seconds(2));
                running_ = true;
            } catch (const WaitTimedOut&) {
                probe.hide();
            }
        }
    } catch (const WaitTimedOut&) {
    }
}

WindowManager::~WindowManager() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

}  // namespace pelm::testing
