/*
 * Launches the gateway program with arguments chosen by the constructor and waits until it prints
 * its port, so a constructed object is ready for clients. From then on the two sides share only a
 * JSON file in a temporary folder, which the program writes and calls() reads. The process ends
 * through terminate() or, failing that, is killed on destruction.
 */
#include "network/FakeGatewayProcess.h"

#include <stdexcept>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace pelm::testing {

FakeGatewayProcess::FakeGatewayProcess(const QString& finalText, int port) {
    start({QStringLiteral("--final"), finalText}, port);
}

FakeGatewayProcess::FakeGatewayProcess(const QString& finalText, std::chrono::milliseconds stopAnswerAfter,
                                       int port) {
    start({QStringLiteral("--final"), finalText, QStringLiteral("--stop-answer-after"),
           QString::number(stopAnswerAfter.count())},
          port);
}

FakeGatewayProcess::FakeGatewayProcess(const QString& finalText, std::chrono::milliseconds stopAnswerAfter,
                                       EndOfSpeech endOfSpeech, int port) {
    start({QStringLiteral("--final"), finalText, QStringLiteral("--stop-answer-after"),
           QString::number(stopAnswerAfter.count()), QStringLiteral("--end-of-speech-after-frames"),
           QString::number(endOfSpeech.afterFrames)},
          port);
}

FakeGatewayProcess::FakeGatewayProcess(Hang, int port) {
    start({QStringLiteral("--hang")}, port);
}

FakeGatewayProcess::~FakeGatewayProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10'000);
    }
}

void FakeGatewayProcess::start(const QStringList& arguments, int port) {
    // Standard output is kept for the port line, while the program's errors show up in the test's
    // own output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(PELM_FAKE_GATEWAY_SERVER),
                   QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--record"),
                               folder_.filePath(QStringLiteral("calls.json"))} +
                       arguments);
    // The first line is the port it listens on.
    const QDeadlineTimer deadline(20'000);
    // Output may arrive in pieces, so this waits for a whole line; all waits share one 20 second
    // limit, and an early exit of the program also stops the loop.
    while (!process_.canReadLine() && process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    bool ok = false;
    port_ = process_.canReadLine() ? QString::fromUtf8(process_.readLine()).trimmed().toInt(&ok) : 0;
    // With no line read, ok is still false, so a timeout and an early exit both end here.
    if (!ok || port_ <= 0) {
        throw std::runtime_error("the fake gateway program did not start listening");
    }
}

// A file not yet written or not parseable gives an empty array. The program updates it about every
// 100 ms, so callers should poll rather than read once.
QJsonArray FakeGatewayProcess::calls() const {
    QFile file(folder_.filePath(QStringLiteral("calls.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("calls")).toArray();
}

// On a timeout the process keeps running and is left to the destructor. Calling this again after
// the process has ended gives nothing, because waitForFinished then returns false.
std::optional<int> FakeGatewayProcess::terminate(std::chrono::milliseconds limit) {
    process_.terminate();
    if (!process_.waitForFinished(static_cast<int>(limit.count())) ||
        process_.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    return process_.exitCode();
}

}  // namespace pelm::testing
