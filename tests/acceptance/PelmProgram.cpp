/*
 * Sets up a throwaway home with a signed-in account, runs the program in it and handles its
 * windows over X11. PelmHome keeps files in a temporary folder, but the account goes into the
 * Secret Service, outside that folder, and has to be removed separately. Its environment() points
 * a program at those folders and at a local gateway, ready for PelmProcess, which starts the
 * program, gathers its log and, when destroyed, ends it and turns a bad end into a test failure.
 * The x11 functions stand apart: each opens its own display connection and works on plain window
 * ids.
 */
#include "acceptance/PelmProgram.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "auth/EpochSeconds.h"
#include "auth/FirebaseTokenStore.h"
#include "auth/Keychain.h"
#include "platform/linux/SecretServiceStore.h"
#include "support/EventLoop.h"
#include "support/ThreadStacks.h"

// After every other header, for its macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

// The sign-in configuration: only its presence and these three keys matter to the program.
constexpr char kSignInConfiguration[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CLIENT_ID</key>
	<string>123-acceptance.apps.googleusercontent.com</string>
	<key>REVERSED_CLIENT_ID</key>
	<string>com.googleusercontent.apps.123-acceptance</string>
	<key>API_KEY</key>
	<string>acceptance-api-key</string>
</dict>
</plist>
)";

// removeAccount goes by this list, so an item that storeAccount writes must also be here, or it
// stays in the Secret Service after the test.
const QStringList kAccountItems = {kIdTokenAccount, kRefreshTokenAccount, kEmailAccount, kExpiresAtAccount};

// Replaces a file that exists. The result of mkpath needs no test of its own, because opening the
// file fails without its folder.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

FirebaseTokenStore sessionTokenStore() {
    return FirebaseTokenStore(Keychain(std::make_shared<SecretServiceStore>()));
}

// The store is taken by value so that the coroutine's frame owns it while it is suspended.
QCoro::Task<> storeAccount(FirebaseTokenStore store) {
    co_await store.writeText(kIdTokenAccount, SeededAccount::idToken);
    co_await store.writeText(kRefreshTokenAccount, QStringLiteral("seeded-refresh-token"));
    co_await store.writeText(kEmailAccount, SeededAccount::email);
    // Far in the future: the program never tries to renew it.
    co_await store.writeText(kExpiresAtAccount, formatSeconds(4'102'444'800.0));
    // Reading one item back makes a store that kept nothing fail here, in the set-up, and not
    // later as a program that is signed out.
    const std::optional<QString> stored = co_await store.readText(kIdTokenAccount, SecretInteraction::never);
    if (stored != SeededAccount::idToken) {
        throw std::runtime_error("the account did not reach the Secret Service");
    }
}

QCoro::Task<> removeAccount(FirebaseTokenStore store) {
    for (const QString& account : kAccountItems) {
        co_await store.remove(account);
    }
}

// Gathers every string held under a "text" key, at any depth. QJsonObject goes through its members
// in the order of their keys, so [{"text":"a","parts":[{"text":"b"}]}] gives "b" and then "a".
void collectTexts(const QJsonValue& value, QStringList& texts) {
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            collectTexts(element, texts);
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            if (member.key() == QLatin1String("text") && member.value().isString()) {
                texts << member.value().toString();
            } else {
                // A "text" member that is not a string also comes here and is searched like any
                // other.
                collectTexts(member.value(), texts);
            }
        }
    }
}

}  // namespace

PelmHome::PelmHome() {
    if (!root_.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    // These names must match the ones environment() hands to the program.
    for (const char* folder : {"home", "config", "data", "cache", "runtime"}) {
        QDir(root_.path()).mkpath(QLatin1String(folder));
    }
    // The XDG base directory specification wants the runtime folder open to its owner alone (mode
    // 0700).
    QFile::setPermissions(root_.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(root_.filePath(QStringLiteral("config/Pelm/GoogleService-Info.plist")), kSignInConfiguration);
    // The onboarding has been seen.
    writeUserDefaults("[General]\nhasSeenWelcome=true\n");
    runTask(storeAccount(sessionTokenStore()), 60s);
}

PelmHome::~PelmHome() {
    // An exception that left the destructor would end the whole test process.
    try {
        runTask(removeAccount(sessionTokenStore()), 60s);
    } catch (...) {
        // A test that already failed may have left the Secret Service unusable; nothing more to clean.
    }
}

// Writes the whole file anew, so the hasSeenWelcome=true from the constructor is gone and both
// keys must be given here. Step 3 gives onboardingProgressStep=3.
void PelmHome::resumeOnboardingAt(int step) {
    writeUserDefaults(QByteArray("[General]\nhasSeenWelcome=false\nonboardingProgressStep=") +
                      QByteArray::number(step) + '\n');
}

// Takes away only the account's items; the files in the home stay as they are.
void PelmHome::signOut() {
    runTask(removeAccount(sessionTokenStore()), 60s);
}

// Writes the whole file, so a second call replaces the address given by the first.
void PelmHome::pointSignInAt(const QUrl& base) {
    writeFile(root_.filePath(QStringLiteral("config/Pelm/endpoints.conf")),
              "[signIn]\nidentityToolkitURL=" + base.toEncoded() + '\n');
}

// The user defaults as QSettings keeps them for the organisation domain "pelm.app" and the application
// "Pelm".
void PelmHome::writeUserDefaults(const QByteArray& content) {
    writeFile(root_.filePath(QStringLiteral("config/pelm.app/Pelm.conf")), content);
}

QString PelmHome::dataFolder() const {
    return root_.filePath(QStringLiteral("data/Pelm"));
}

// A file that is missing, can't be opened or holds no valid JSON gives an empty list, so a caller
// can ask before the program has written any history.
QStringList PelmHome::historyTexts() const {
    QFile file(dataFolder() + QStringLiteral("/history.json"));
    QStringList texts;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // An invalid document is not an array and yields an empty object, in which nothing is
        // found.
        collectTexts(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()),
                     texts);
    }
    return texts;
}

QProcessEnvironment PelmHome::environment(int gatewayPort) const {
    // Starts from the test's own variables, so that those not replaced below, such as DISPLAY,
    // still reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root_.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root_.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PELM_GATEWAY_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("PELM_GATEWAY_PORT"), QString::number(gatewayPort));
    environment.insert(QStringLiteral("PELM_GATEWAY_TLS"), QStringLiteral("false"));
    environment.insert(QStringLiteral("PELM_ID_TOKEN"), fixedIdToken);
    environment.insert(QStringLiteral("PELM_ANALYTICS"), QStringLiteral("0"));
    // Tests never reach outside this computer: an update check goes to a closed local port.
    environment.insert(QStringLiteral("PELM_UPDATE_FEED_URL"),
                       QStringLiteral("https://127.0.0.1:9/appcast.xml"));
    // Values set in the shell that runs the tests must not carry over into the program.
    environment.remove(QStringLiteral("PELM_INJECT"));
    environment.remove(QStringLiteral("PELM_CRASH_DSN"));
    return environment;
}

// Environment, child modifier, channels and the log's connection are all set before start(), since
// the first three take effect only when the process is started.
PelmProcess::PelmProcess(const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    // The program dies with the test: a test killed by its time limit must not leave it holding the hotkeys
    // and the clipboard of the desktop the next tests share. The signal comes when the thread that started
    // it ends: the test's main thread, which lives as long as the test process.
    const pid_t test = ::getpid();
    // This runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed: no allocation, no Qt. The test's pid is captured beforehand because getppid() alone
    // can't tell whether the parent is still the test.
    process_.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its stacks can be read by a debugger that is not its parent also where Yama allows tracing only
        // one's descendants (it fails harmlessly without Yama).
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        // The test may have died before the request was in place.
        if (::getppid() != test) {
            ::_exit(127);
        }
    });
    // Sanitizers write to standard error by default; merging it into the log lets checkTheEnd find
    // their reports.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The signal arrives only while Qt handles the process's events, so the destructor and
    // waitForExit also read what is left once the program has ended.
    QObject::connect(&process_, &QProcess::readyRead, [this] { log_ += process_.readAll(); });
    process_.start(QStringLiteral(PELM_PROGRAM), {});
    if (!process_.waitForStarted(20'000)) {
        throw std::runtime_error("pelm did not start: " + process_.errorString().toStdString());
    }
    // Kept because QProcess gives 0 once the process has ended, and the failure message still
    // names the pid.
    pid_ = process_.processId();
}

// Asks the program to end and waits in two halves of 10 s, with its stacks printed in between.
// Only after 20 s in all is it killed, which is the time checkTheEnd names.
PelmProcess::~PelmProcess() {
    bool endedOnTime = true;
    if (running()) {
        // Before its handler is in place, SIGTERM ends the program as it ends any program.
        signalsSent_.push_back(SIGTERM);
        process_.terminate();
        if (!process_.waitForFinished(10'000)) {
            // The stacks have to be taken before the kill, while the threads still stand where
            // they hang.
            reportStacks("is still running 10 s after SIGTERM");
            if (!process_.waitForFinished(10'000)) {
                endedOnTime = false;
                process_.kill();
                process_.waitForFinished(20'000);
            }
        }
    }
    log_ += process_.readAll();
    checkTheEnd(endedOnTime);
}

// Reports one fault at most, the most telling first: the watchdog's message, then a sanitizer's
// report, then a late end, a crash or an exit code other than 0. A sanitizer's report counts even
// when the program exited with 0.
void PelmProcess::checkTheEnd(bool endedOnTime) {
    const QString log = this->log();
    // Where a sanitizer's report begins: each begins its first line with one of these.
    static const QRegularExpression reportStart(
        QStringLiteral(R"(^.*(ERROR: [A-Za-z]+Sanitizer|WARNING: [A-Za-z]+Sanitizer|runtime error: ))"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch report = reportStart.match(log);
    // After a crash exit, QProcess on Unix gives the signal's number as the exit code. A signal
    // the test sent itself is no crash: SIGTERM (15) from the destructor passes, while a SIGSEGV
    // (11) nobody sent is reported.
    const bool crashed =
        process_.exitStatus() == QProcess::CrashExit &&
        std::find(signalsSent_.begin(), signalsSent_.end(), process_.exitCode()) == signalsSent_.end();
    QString fault;
    if (!watchdogExpected_ && log.contains(QLatin1String(kShutdownStoodStill))) {
        fault =
            QStringLiteral("stood still in its shutdown until its watchdog ended it; the end of its log:\n") +
            log.right(4000);
    } else if (report.hasMatch()) {
        // The pattern takes in its line from the start, so the excerpt begins with the whole line,
        // including whatever stands before "ERROR:".
        fault = QStringLiteral("reported a sanitizer finding:\n") + log.mid(report.capturedStart());
    } else if (!endedOnTime || crashed ||
               (process_.exitStatus() == QProcess::NormalExit && process_.exitCode() != 0)) {
        // The late end is looked at first, because the destructor's own SIGKILL is not among the
        // signals sent and would otherwise read as a crash.
        const QString how = !endedOnTime ? QStringLiteral(
                                               "did not end within 20 s of SIGTERM (its threads' "
                                               "stacks are in the test's output)")
                            : crashed ? QStringLiteral("ended by signal %1").arg(process_.exitCode())
                                      : QStringLiteral("exited with code %1").arg(process_.exitCode());
        constexpr qsizetype tail = 4000;
        fault = how + QStringLiteral("; the end of its log:\n") + log.right(tail);
    }
    if (!fault.isEmpty()) {
        // A non-fatal failure, not an exception, since this runs inside a destructor.
        ADD_FAILURE() << "pelm (pid " << pid_ << ") " << fault.toStdString();
    }
}

// Gives the exit code of a normal end. Nothing comes back both when the time runs out and when a
// signal ended the program; in the first case the program runs on until the destructor ends it.
std::optional<int> PelmProcess::waitForExit(std::chrono::milliseconds limit) {
    try {
        runUntil([this] { return !running(); }, limit);
    } catch (const WaitTimedOut&) {
        // Stacks are of use only if the program was asked to end; without SIGTERM, running on is
        // what it should do.
        if (std::find(signalsSent_.begin(), signalsSent_.end(), SIGTERM) != signalsSent_.end()) {
            reportStacks("is still running after SIGTERM, past the test's wait");
        }
        return std::nullopt;
    }
    log_ += process_.readAll();
    if (process_.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    return process_.exitCode();
}

void PelmProcess::reportStacks(const char* when) {
    // Both waitForExit and the destructor can come here for the same hang; the flag keeps the
    // stacks from being printed twice.
    if (stacksReported_ || !running()) {
        return;
    }
    stacksReported_ = true;
    const QString stacks = threadStacks(pid_);
    std::fprintf(stderr, "pelm (pid %lld) %s; its threads:\n%s\n", static_cast<long long>(pid_), when,
                 qPrintable(stacks));
    std::fflush(stderr);
}

void PelmProcess::signal(int signalNumber) {
    // Noted before it is sent, so that checkTheEnd doesn't take an end by this signal for a crash.
    signalsSent_.push_back(signalNumber);
    ::kill(static_cast<pid_t>(pid_), signalNumber);
}

namespace x11 {
namespace {

// Other programs' windows can go away while they are read. Each read says when it found nothing, so its
// error is skipped rather than fatal, as Xlib's own handler would make it.
int skipError(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

// A connection of its own, with the errors of its reads skipped while it lives (Xlib has one handler for
// the whole process: the previous one comes back at the end).
struct Connection {
    // The handler is changed only once the display is open: if the constructor throws, no
    // destructor runs to put the old one back.
    Connection() : display(XOpenDisplay(nullptr)) {
        if (display == nullptr) {
            throw std::runtime_error("no X display (run inside scripts/desktop-session)");
        }
        previousHandler = XSetErrorHandler(skipError);
    }
    ~Connection() {
        XSync(display, False);  // the errors still on their way arrive while they are skipped
        XCloseDisplay(display);
        // Put back last, because XCloseDisplay still talks to the server and can bring in further
        // errors.
        XSetErrorHandler(previousHandler);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display;
    // Connections that overlap must end in the reverse order of their making, or the wrong handler
    // stays in place.
    XErrorHandler previousHandler = nullptr;
};

// Nothing comes back for a window without the property: Xlib reports success then, but with a
// count of 0.
std::optional<unsigned long> windowPid(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib hands out items of format 32 as C longs, also where a long has 64 bits, so reading
        // them as 32-bit integers would be wrong.
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    // Freed apart from the test above, which can turn down data that Xlib has allocated.
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

QString windowTitle(Display* display, Window window) {
    XTextProperty property{};
    QString title;
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr) {
        // The length comes from nitems. A window without a name leaves the title empty.
        title = QString::fromUtf8(reinterpret_cast<const char*>(property.value),
                                  static_cast<qsizetype>(property.nitems));
        XFree(property.value);
    }
    return title;
}

// The windows below `parent`, depth first (a window manager puts clients into frames).
void descendants(Display* display, Window parent, std::vector<Window>& windows) {
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that has gone since it was listed simply adds nothing below it.
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0) {
        return;
    }
    for (unsigned int index = 0; index < count; ++index) {
        windows.push_back(children[index]);
        descendants(display, children[index], windows);
    }
    if (children != nullptr) {
        XFree(children);
    }
}

}  // namespace

// A process can own several windows, and the one with the largest area is taken: 800 x 600
// (480000) wins over 200 x 50 (10000). Of equal areas the first one found stays. The result is 0
// when no window fits.
unsigned long largestViewableWindow(qint64 pid, const std::optional<QString>& title) {
    Connection x;
    std::vector<Window> windows;
    descendants(x.display, DefaultRootWindow(x.display), windows);
    unsigned long best = 0;
    long bestArea = 0;
    for (const Window window : windows) {
        // A window without a pid compares as different and is passed over. A title, if given, must
        // match exactly.
        if (windowPid(x.display, window) != static_cast<unsigned long>(pid) ||
            (title && windowTitle(x.display, window) != *title)) {
            continue;
        }
        XWindowAttributes attributes{};
        // IsViewable needs every window above to be mapped too, so a window inside a hidden frame
        // doesn't count.
        if (XGetWindowAttributes(x.display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (area > bestArea) {
            best = window;
            bestArea = area;
        }
    }
    return best;
}

unsigned long rootWindow() {
    Connection x;
    // The id belongs to the server's screen, not to this connection, and stays valid after it
    // closes.
    return DefaultRootWindow(x.display);
}

// The focus may lie on a child of the window, so the search climbs from the focused window through
// its parents until it meets `window` or the root.
bool hasFocus(unsigned long window) {
    Connection x;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    // 0 (no focus) and PointerRoot are special values, not windows, and must not be passed to
    // XQueryTree.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(x.display)) {
        if (focus == window) {
            return true;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x.display, focus, &root, &parent, &children, &count) == 0) {
            return false;
        }
        // Only the parent is wanted, but XQueryTree also allocates the list of children, which the
        // caller must free.
        if (children != nullptr) {
            XFree(children);
        }
        focus = parent;
    }
    return false;
}

// Sends the message a window manager sends for its close button. It is a request: the program may
// ask first or stay open, so returning says nothing about the window being gone.
void requestClose(unsigned long window) {
    Connection x;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(x.display, window, False, NoEventMask, &event);
    XSync(x.display, False);
}

void iconify(unsigned long window) {
    Connection x;
    // Xlib passes this to the window manager as a message to the root window, so the window may
    // still be viewable when the function returns.
    XIconifyWindow(x.display, window, DefaultScreen(x.display));
    XSync(x.display, False);
}

// The attributes give a position relative to the parent, often a frame, so the window's corner is
// translated to the root instead. A window at (4, 28) in a borderless frame at (100, 50) gives
// (104, 78).
QRect screenRect(unsigned long window) {
    Connection x;
    XWindowAttributes attributes{};
    int left = 0;
    int top = 0;
    Window child = 0;
    if (XGetWindowAttributes(x.display, window, &attributes) == 0 ||
        XTranslateCoordinates(x.display, window, DefaultRootWindow(x.display), 0, 0, &left, &top, &child) ==
            0) {
        return {};
    }
    return {left, top, attributes.width, attributes.height};
}

void moveTo(unsigned long window, int x, int y) {
    Connection connection;
    // Under a window manager this is a request, which it may adjust or carry out later; XSync
    // waits only for the X server.
    XMoveWindow(connection.display, window, x, y);
    XSync(connection.display, False);
}

// Gives the middle of the title bar, as a point on the screen to press. For a window at (104, 78),
// 400 wide, with 28 added on top, it is (104 + 200, 78 - 14) = (304, 64).
std::optional<QPoint> titleBarOf(unsigned long window) {
    Connection x;
    // Left, right, top, bottom: what the frame adds around the window.
    const Atom property = XInternAtom(x.display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long top = 0;
    if (XGetWindowProperty(x.display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 4 && format == 32) {
        // The items are C longs here too, as in windowPid.
        top = reinterpret_cast<long*>(data)[2];
    }
    if (data != nullptr) {
        XFree(data);
    }
    XWindowAttributes attributes{};
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // Without the property, or with no frame above the window, `top` is 0 and there is no title
    // bar to point at.
    if (top <= 0 || XGetWindowAttributes(x.display, window, &attributes) == 0 ||
        XTranslateCoordinates(x.display, window, DefaultRootWindow(x.display), 0, 0, &rootX, &rootY,
                              &child) == 0) {
        return std::nullopt;
    }
    return QPoint(rootX + attributes.width / 2, rootY - static_cast<int>(top / 2));
}

QString windowTitle(unsigned long window) {
    Connection x;
    // The title is copied into the QString before the connection closes.
    return windowTitle(x.display, window);
}

}  // namespace x11

}  // namespace pelm::testing
