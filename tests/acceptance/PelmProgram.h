#pragma once
// The built `pelm` as a user starts it, for the acceptance tests on the session's desktop: a home of its
// own (private data, settings and runtime folders, the sign-in configuration, the onboarding seen, a
// signed-in account in the session's Secret Service), the gateway pointed at a local port, and the program
// in a child process whose log is kept.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace pelm::testing {

// What the program's watchdog says as it ends a shutdown whose main thread stood still.
inline constexpr char kShutdownStoodStill[] = "pelm: the main thread stood still during the shutdown";

// The account seeded into the Secret Service, as the sign-in provider stores it.
struct SeededAccount {
    static inline const QString idToken = QStringLiteral("seeded-id-token");
    static inline const QString email = QStringLiteral("tester@pelm.test");
};

// A user's home for the program: created with everything above, and the account removed from the Secret
// Service again at the end.
class PelmHome {
public:
    PelmHome();
    ~PelmHome();
    PelmHome(const PelmHome&) = delete;
    PelmHome& operator=(const PelmHome&) = delete;

    // The next start shows the onboarding, at the step with the stored number `step`, instead of the
    // dashboard.
    void resumeOnboardingAt(int step);
    // The next start is signed out, at the sign-in gate: the seeded account leaves the Secret Service.
    void signOut();
    // The sign-in service at `base` (a local server), through the endpoints file.
    void pointSignInAt(const QUrl& base);

    // The program's data folder ($XDG_DATA_HOME/Pelm).
    QString dataFolder() const;
    // Every "text" of the entries in the data folder's history.json (none while it does not exist).
    QStringList historyTexts() const;

    // The environment the program runs in, with the gateway at 127.0.0.1:`gatewayPort` in plaintext.
    QProcessEnvironment environment(int gatewayPort) const;

    // The fixed ID token the environment gives (the seeded account's token must win over it).
    static inline const QString fixedIdToken = QStringLiteral("fixed-id-token");

private:
    void writeUserDefaults(const QByteArray& content);

    QTemporaryDir root_;
};

// The program in a child process, which ends with the test's process. Its end is checked whatever the test
// asserts: the test that started it fails when the program wrote a sanitizer's report, exited with a code
// other than 0, ended by a signal the test did not send (a crash), did not end within 20 s of SIGTERM, or
// was ended by its own watchdog (its main thread stood still in the shutdown); the failure carries the
// report. A program still running 10 s after SIGTERM (or when a wait for its exit after SIGTERM ends
// without it) has its threads' states and stacks written to the test's output first.
class PelmProcess {
public:
    explicit PelmProcess(const QProcessEnvironment& environment);
    // SIGTERM, then SIGKILL when it has not ended within 20 s (its stacks written out after 10 s); then the
    // check of its end.
    ~PelmProcess();
    PelmProcess(const PelmProcess&) = delete;
    PelmProcess& operator=(const PelmProcess&) = delete;

    qint64 pid() const { return pid_; }
    // Standard output and error so far.
    QString log() const { return QString::fromUtf8(log_); }
    bool logContains(const QString& text) const { return log().contains(text); }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Runs the event loop until the program has ended, for at most `limit`; its exit code when it exited
    // by itself (not by a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // A signal the program ends by is then no crash.
    void signal(int signalNumber);
    // The program's watchdog ending a shutdown that stood still is what the test brings about.
    void expectItsWatchdog() { watchdogExpected_ = true; }

private:
    void checkTheEnd(bool endedOnTime);
    // Writes the threads' states and stacks to the test's output, once.
    void reportStacks(const char* when);

    QProcess process_;
    QByteArray log_;
    qint64 pid_ = 0;
    std::vector<int> signalsSent_;
    bool watchdogExpected_ = false;
    bool stacksReported_ = false;
};

// Top-level windows on the session's X server.
namespace x11 {

// The largest viewable window of process `pid` titled `title` (the dashboard, not the small bubble that
// shares its title), whatever its title when none is given; 0 when none is viewable.
unsigned long largestViewableWindow(qint64 pid, const std::optional<QString>& title);
// Whether the keyboard focus is on `window` or inside it.
bool hasFocus(unsigned long window);
// The root window: the desktop itself.
unsigned long rootWindow();
// Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
void requestClose(unsigned long window);
// Asks the window manager to iconify the window, as its minimize button does.
void iconify(unsigned long window);
// Where `window` is on the screen (empty when it is gone).
QRect screenRect(unsigned long window);
// Moves `window` so that its top left corner is at (x, y) on the screen (a window manager places its
// frame there).
void moveTo(unsigned long window, int x, int y);

// The middle of the title bar the window manager framed `window` with; none without one.
std::optional<QPoint> titleBarOf(unsigned long window);

// The window's title (WM_NAME), empty when it has none or is gone.
QString windowTitle(unsigned long window);

}  // namespace x11

}  // namespace pelm::testing
