#pragma once
// Debian's screen reader (Orca) on the session's desktop, in its default settings, and what it speaks:
// for the tests that check what a blind user hears, not only what the accessibility bus carries.
//
// Orca speaks through a speech server of its own (speech-dispatcher with a private configuration) whose
// one voice writes each utterance, as the synthesizer would receive it, to a file instead of the sound
// server: nothing reaches the session's virtual microphone. The voice takes the time a fast voice would
// take to say it, so that an utterance Orca interrupts with the next (as it does for a focus change or a
// notification) is known to be cut short, as a user would hear it. Orca runs with a home of its own (no saved
// settings: the defaults), under a process name of its own and without --replace, so that the screen
// readers of tests running side by side, and a developer's own, leave one another alone
// (tests/support/orca-in-a-test.py). Both processes end with this object, or with the test process when
// that is killed.
//
// Use: one per test suite is enough, as starting it takes seconds (ScreenReaderSuite.h holds it for a
// fixture's suite). Start it before the programs whose speech is checked: an application learns at its start
// which events a screen reader listens to. In a test:
//     ASSERT_TRUE(screenReader.catchUp(60s));       // what came before is dealt with, and forgotten
//     ... the user's action ...
//     EXPECT_TRUE(screenReader.hears(QStringLiteral("Password: The e-mail address or the password is
//     wrong."), 30s))
//         << screenReader.transcript();
//
// Orca puts the role before what it reads of some objects ("notification Pelm: Listening."), adds a full
// stop to a name that ends without one, and speaks key echoes and the focused control as the keys go,
// each interrupting what it was saying.

#include <chrono>
#include <memory>
#include <string>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QWidget;

namespace pelm::testing {

class ScreenReader {
public:
    // While one lives Orca is stopped, as a screen reader on a loaded machine falls seconds behind: the
    // events of the meantime wait in its queue, and it reads each object only once it comes to its event.
    class Behind {
    public:
        explicit Behind(const ScreenReader& reader);
        // Orca goes on from where it stopped.
        ~Behind();
        Behind(const Behind&) = delete;
        Behind& operator=(const Behind&) = delete;

    private:
        qint64 orca_;
    };

    // Starts the speech server and Orca, and waits until Orca has said that it is on (by then it listens
    // to the desktop's events). Throws std::runtime_error when either does not start.
    ScreenReader();
    // Ends Orca, then its speech server.
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool running() const { return orca_.state() != QProcess::NotRunning; }

    // Every utterance begun since the start, or since the last forget(), in the order spoken, also those
    // cut short by the next.
    QStringList said() const;
    // Those of them spoken to their end: what a user heard whole.
    QStringList heardWhole() const;
    // From now on said() and heardWhole() start empty.
    void forget();

    // Whether an utterance in said() contains `words` (any run of spaces matching any other).
    bool hasSaid(const QString& words) const;
    // Whether an utterance in heardWhole() contains `words`.
    bool hasSaidWhole(const QString& words) const;
    // Runs the event loop until an utterance containing `words` has been spoken to its end, for at most
    // `limit`; false when none was.
    bool hears(const QString& words, std::chrono::milliseconds limit);
    // Runs the event loop until nothing more has been said for `quiet` (Orca has finished with what
    // happened last), for at most `limit`.
    void waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // Runs the event loop until Orca has dealt with every event sent before this call, for at most
    // `limit`, then forgets what it said; false when it did not catch up in time. A notification of this
    // process's own appears, and once Orca speaks it, it has worked through its queue up to it. On a
    // loaded machine Orca falls seconds behind quick keys, quietly, and drops such a notification from a
    // long queue: it appears again until spoken.
    bool catchUp(std::chrono::milliseconds limit);

    // said() as lines, with Orca's own log when it ended, for a failure message.
    std::string transcript() const;

private:
    static QStringList lines(const QString& path);
    QString begunFile() const;
    QString wholeFile() const;
    void startSpeechServer();
    void startOrca();

    QTemporaryDir folder_;
    QProcess speechServer_;
    QProcess orca_;
    std::unique_ptr<QWidget> markerWindow_;  // made by the first catchUp()
    QWidget* marker_ = nullptr;              // its notification
    int markersShown_ = 0;
    // Utterances before these are forgotten.
    qsizetype forgottenBegun_ = 0;
    qsizetype forgottenWhole_ = 0;
};

}  // namespace pelm::testing
