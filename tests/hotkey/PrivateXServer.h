#pragma once
// A second X server of the test's own (Xvfb on a free display), for what the session's display must not
// suffer: a server without XTEST, or one that goes away.

#include <chrono>
#include <string>

#include <QProcess>
#include <QStringList>

#include "support/EventLoop.h"

namespace pelm::testing {

class PrivateXServer {
public:
    explicit PrivateXServer(const QStringList& extraArguments = {}) {
        server_.start(QStringLiteral("Xvfb"),
                      QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                  QStringLiteral("-nolisten"), QStringLiteral("tcp")} +
                          extraArguments);
        runUntil([this] { return server_.canReadLine() || server_.state() == QProcess::NotRunning; },
                 std::chrono::seconds(20));
        const QString number = QString::fromLatin1(server_.readLine()).trimmed();
        if (!number.isEmpty()) {
            display_ = QStringLiteral(":") + number;
        }
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when the server did not start.
    std::string display() const { return display_.toStdString(); }

    void stop() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(5000);
        }
    }

private:
    QProcess server_;
    QString display_;
};

}  // namespace pelm::testing
