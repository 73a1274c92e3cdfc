#pragma once
// Debian's screen reader (Orca) on the session's desktop, in its default settings, and what it speaks:
// for the tests that check what a blind user hears, not only what the accessibility bus carries.
//
// Orca speaks through a speech server of its own (speech-dispatcher with a private configuration) whose
// one voice writes each utterance, as the synthesizer would receive it, to a file instead of the sound
// server: nothing reaches the session's virtual microphone. Orca runs with a home of its own (no saved
// settings: the defaults), under a process name of its own and without --replace, so that the screen
// readers of tests running side by side, and a developer's own, leave one another alone
// (tests/support/orca-in-a-test.py). Both processes end with this object, or with the test process when
// that is killed.
//
// Use: one per test fixture (SetUpTestSuite) is enough, as starting it takes seconds. Start it before the
// programs whose speech is checked: an application learns at its start which events a screen reader
// listens to. In a test:
//     screenReader.forget();                        // what was said before does not count
//     ... the user's action ...
//     EXPECT_TRUE(screenReader.hears(QStringLiteral("Password: The e-mail address or the password is
//     wrong."), 30s))
//         << screenReader.transcript();
//
// Orca puts the role before what it reads of some objects ("notification Pelm: Listening."), adds a full
// stop to a name that ends without one, and speaks key echoes and the focused control as the keys go.

#include <chrono>
#include <string>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pelm::testing {

class ScreenReader {
public:
    // Starts the speech server and Orca, and waits until Orca has said that it is on (by then it listens
    // to the desktop's events). Throws std::runtime_error when either does not start.
    ScreenReader();
    // Ends Orca, then its speech server.
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool running() const { return orca_.state() != QProcess::NotRunning; }

    // Every utterance since the start, or since the last forget(), in the order spoken.
    QStringList said() const;
    // From now on said() starts empty.
    void forget();

    // Whether an utterance in said() contains `words` (any run of spaces matching any other).
    bool hasSaid(const QString& words) const;
    // Runs the event loop until an utterance contains `words`, for at most `limit`; false when none did.
    bool hears(const QString& words, std::chrono::milliseconds limit);
    // Runs the event loop until nothing more has been said for `quiet` (Orca has finished with what
    // happened last), for at most `limit`.
    void waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

    // said() as lines, with Orca's own log when it ended, for a failure message.
    std::string transcript() const;

private:
    QStringList allUtterances() const;
    QString spokenFile() const;
    void startSpeechServer();
    void startOrca();

    QTemporaryDir folder_;
    QProcess speechServer_;
    QProcess orca_;
    qsizetype forgotten_ = 0;  // utterances before this one are forgotten
};

}  // namespace pelm::testing
