#pragma once
// The fake gateway program (FakeGatewayProgram.cpp) started as a child process by a test: it answers every
// dictation with a final text, or hangs; what its calls carried is read back from its record file.

#include <chrono>
#include <optional>

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pelm::testing {

class FakeGatewayProcess {
public:
    struct Hang {};
    // The end of speech, heard after the call's `afterFrames`-th audio frame.
    struct EndOfSpeech {
        int afterFrames;
    };

    // Answers each dictation with `finalText`; on `port`, or a free one when 0. Throws when it does not
    // start.
    explicit FakeGatewayProcess(const QString& finalText, int port = 0);
    // The same, each final text `stopAnswerAfter` after the stop request (a gateway that cleans it up).
    FakeGatewayProcess(const QString& finalText, std::chrono::milliseconds stopAnswerAfter, int port = 0);
    // The same, each call also telling the end of speech.
    FakeGatewayProcess(const QString& finalText, std::chrono::milliseconds stopAnswerAfter,
                       EndOfSpeech endOfSpeech, int port = 0);
    // Takes each call and never answers or ends it.
    explicit FakeGatewayProcess(Hang, int port = 0);
    ~FakeGatewayProcess();  // SIGKILL when it still runs
    FakeGatewayProcess(const FakeGatewayProcess&) = delete;
    FakeGatewayProcess& operator=(const FakeGatewayProcess&) = delete;

    int port() const { return port_; }

    // The calls so far as the program recorded them (see FakeGatewayProgram.cpp for the fields).
    QJsonArray calls() const;

    // Sends SIGTERM and waits up to `limit`; the exit code, or nothing when it did not exit normally in time.
    std::optional<int> terminate(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void start(const QStringList& arguments, int port);

    QTemporaryDir folder_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace pelm::testing
