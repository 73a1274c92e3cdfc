#pragma once
// The session's sound server as desktop tests change it (scripts/desktop-session): running its tools and
// taking its virtual microphone away for a while.

#include <string>

#include <QString>
#include <QStringList>

namespace pelm::testing {

// Runs a tool to its end and returns its output; throws (failing the test) when it fails.
std::string runTool(const QString& program, const QStringList& arguments);

std::string pactl(const QStringList& arguments);

// For clean-ups, which must not throw: runs pactl and ignores what it says.
void pactlQuietly(const QStringList& arguments);

// Takes the session's microphone away for the test's life, and puts it back the way it was.
class MicrophoneRemoved {
public:
    explicit MicrophoneRemoved(const std::string& source);
    void remove();
    ~MicrophoneRemoved();
    MicrophoneRemoved(const MicrophoneRemoved&) = delete;
    MicrophoneRemoved& operator=(const MicrophoneRemoved&) = delete;

private:
    std::string source_;
    QString index_;
    QString name_;
    QStringList arguments_;
};

}  // namespace pelm::testing
