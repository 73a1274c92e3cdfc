#include "support/ScreenReader.h"

#include <csignal>
#include <stdexcept>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QWidget>
#include <sys/prctl.h>

#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

// Orca's first words, said once its listeners are registered.
const QString kScreenReaderOn = QStringLiteral("Screen reader on.");

// What catchUp() shows: a notification, which Orca speaks wherever the focus is.
const QString kMarkerName = QStringLiteral("screenReaderMarker");
// How long a marker waits to be spoken before it appears again: Orca dropped it, or is far behind.
constexpr auto kMarkerRepeat = 5s;

QAccessibleInterface* markerAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("QWidget") || object->objectName() != kMarkerName) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

// Generous: a loaded two-core machine starts Orca in seconds.
constexpr auto kStartLimit = 60s;
constexpr auto kEndLimit = 10s;

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// The speech server's one output module: the generic module running a command per utterance, which
// appends the utterance as a line to `begunFile`, takes the time a fast voice would take to say it (10 ms a
// byte), and then appends it to `wholeFile` too. The speech server ends the command when Orca interrupts the
// utterance with another: what was cut short is missing from `wholeFile`, as it is from what a user heard.
// (The generic module puts the text in place of $DATA, its single quotes escaped for the shell; its
// configuration reader takes "#" for a comment, so the length is counted by wc.)
QByteArray recordingVoice(const QString& begunFile, const QString& wholeFile) {
    return QByteArrayLiteral(
               "GenericExecuteSynth \"set -f; IFS=; utterance=\\'$DATA\\'; "
               "printf '%s\\\\n' $utterance >> \\'") +
           begunFile.toUtf8() +
           QByteArrayLiteral(
               "\\'; ms=$(($(printf %s $utterance | wc -c) * 10)); "
               "sleep $((ms / 1000)).$((ms % 1000 / 100))$((ms % 100 / 10))$((ms % 10)); "
               "printf '%s\\\\n' $utterance >> \\'") +
           wholeFile.toUtf8() +
           QByteArrayLiteral(
               "\\'\"\n"
               // One utterance, one command: no cutting at punctuation or length.
               "GenericMaxChunkLength 100000\n"
               "GenericDelimiters \"\"\n"
               "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
               "AddVoice \"en\" \"MALE1\" \"recorder\"\n");
}

constexpr char kSpeechServerConfiguration[] =
    "AddModule \"recorder\" \"sd_generic\" \"recorder.conf\"\n"
    "DefaultModule recorder\n";

// The child ends with the test process, also when that is killed (by a test runner's timeout).
void endWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// SIGTERM, then SIGKILL when it has not ended within `grace`.
void end(QProcess& process, std::chrono::milliseconds grace) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    if (grace > 0ms) {
        process.terminate();
        process.waitForFinished(static_cast<int>(grace.count()));
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

QString loose(const QString& text) {
    return text.simplified();
}

// Whether one of `utterances` contains `words`, any run of spaces matching any other.
bool anyContains(const QStringList& utterances, const QString& words) {
    const QString wanted = loose(words);
    for (const QString& utterance : utterances) {
        if (loose(utterance).contains(wanted)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ScreenReader::ScreenReader() {
    if (!folder_.isValid()) {
        throw std::runtime_error("no folder for the screen reader");
    }
    QFile(begunFile()).open(QIODevice::WriteOnly);
    QFile(wholeFile()).open(QIODevice::WriteOnly);
    startSpeechServer();
    startOrca();
}

ScreenReader::~ScreenReader() {
    // Orca's handler of SIGTERM runs only once its main loop hands it an event, which may never come; in
    // its default settings it has changed nothing on the desktop that its end would undo.
    end(orca_, 0ms);
    end(speechServer_, kEndLimit);
}

ScreenReader::Behind::Behind(const ScreenReader& reader) : orca_(reader.orca_.processId()) {
    if (orca_ > 0) {
        ::kill(static_cast<pid_t>(orca_), SIGSTOP);
    }
}

ScreenReader::Behind::~Behind() {
    if (orca_ > 0) {
        ::kill(static_cast<pid_t>(orca_), SIGCONT);
    }
}

QString ScreenReader::begunFile() const {
    return folder_.filePath(QStringLiteral("begun"));
}

QString ScreenReader::wholeFile() const {
    return folder_.filePath(QStringLiteral("whole"));
}

void ScreenReader::startSpeechServer() {
    const QString configuration = folder_.filePath(QStringLiteral("speech-dispatcher"));
    writeFile(configuration + QStringLiteral("/speechd.conf"), kSpeechServerConfiguration);
    writeFile(configuration + QStringLiteral("/modules/recorder.conf"),
              recordingVoice(begunFile(), wholeFile()));
    const QString socket = folder_.filePath(QStringLiteral("speechd.sock"));
    speechServer_.setProcessChannelMode(QProcess::MergedChannels);
    speechServer_.setStandardOutputFile(folder_.filePath(QStringLiteral("speech-dispatcher.out")));
    endWithParent(speechServer_);
    speechServer_.start(
        QStringLiteral("speech-dispatcher"),
        {QStringLiteral("--run-single"), QStringLiteral("--timeout"), QStringLiteral("0"),
         QStringLiteral("--config-dir"), configuration, QStringLiteral("--log-dir"), folder_.path(),
         QStringLiteral("--pid-file"), folder_.filePath(QStringLiteral("speech-dispatcher.pid")),
         QStringLiteral("--communication-method"), QStringLiteral("unix_socket"),
         QStringLiteral("--socket-path"), socket});
    if (!speechServer_.waitForStarted(static_cast<int>(std::chrono::milliseconds(kStartLimit).count()))) {
        throw std::runtime_error("speech-dispatcher did not start: " +
                                 speechServer_.errorString().toStdString());
    }
    // Orca's client would start a server of the machine's own configuration where it finds none.
    const auto listening = [&socket] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(1000);
    };
    try {
        runUntil([&] { return listening() || speechServer_.state() == QProcess::NotRunning; }, kStartLimit);
    } catch (const WaitTimedOut&) {
    }
    if (!listening()) {
        QFile output(folder_.filePath(QStringLiteral("speech-dispatcher.out")));
        output.open(QIODevice::ReadOnly);
        throw std::runtime_error("speech-dispatcher does not listen on " + socket.toStdString() + ":\n" +
                                 output.readAll().toStdString());
    }
}

void ScreenReader::startOrca() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A home of its own: no saved settings, nothing written to the developer's.
    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = folder_.filePath(QStringLiteral("orca-home/") + QLatin1String(folder));
        QDir().mkpath(path);
        environment.insert(QLatin1String(folder), path);
    }
    environment.insert(QStringLiteral("SPEECHD_ADDRESS"),
                       QStringLiteral("unix_socket:") + folder_.filePath(QStringLiteral("speechd.sock")));
    QStringList arguments{QStringLiteral(PELM_ORCA_IN_A_TEST)};
    // Orca's debug output, when a developer asks for it (slow: it logs every event).
    const QString debugFile = qEnvironmentVariable("PELM_TEST_ORCA_DEBUG_FILE");
    if (!debugFile.isEmpty()) {
        arguments << QStringLiteral("--debug-file") << debugFile;
    }
    orca_.setProcessEnvironment(environment);
    orca_.setProcessChannelMode(QProcess::MergedChannels);
    orca_.setStandardOutputFile(folder_.filePath(QStringLiteral("orca.out")));
    endWithParent(orca_);
    // Orca's own interpreter, whatever python3 comes first on the PATH.
    orca_.start(QStringLiteral("/usr/bin/python3"), arguments);
    try {
        runUntil([this] { return lines(begunFile()).contains(kScreenReaderOn) || !running(); }, kStartLimit);
    } catch (const WaitTimedOut&) {
    }
    if (!lines(begunFile()).contains(kScreenReaderOn)) {
        throw std::runtime_error("Orca did not start speaking:\n" + transcript());
    }
}

QStringList ScreenReader::lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeLast();  // after the last line's end: empty, or a line still being written
    return lines;
}

QStringList ScreenReader::said() const {
    return lines(begunFile()).mid(forgottenBegun_);
}

QStringList ScreenReader::heardWhole() const {
    return lines(wholeFile()).mid(forgottenWhole_);
}

void ScreenReader::forget() {
    forgottenBegun_ = lines(begunFile()).size();
    forgottenWhole_ = lines(wholeFile()).size();
}

bool ScreenReader::hasSaid(const QString& words) const {
    return anyContains(said(), words);
}

bool ScreenReader::hasSaidWhole(const QString& words) const {
    return anyContains(heardWhole(), words);
}

bool ScreenReader::hears(const QString& words, std::chrono::milliseconds limit) {
    try {
        runUntil([&] { return hasSaidWhole(words); }, limit);
    } catch (const WaitTimedOut&) {
    }
    return hasSaidWhole(words);
}

void ScreenReader::waitUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto lineCount = [this] {
        return lines(begunFile()).size() + lines(wholeFile()).size();
    };
    qsizetype heard = lineCount();
    QElapsedTimer sinceLast;
    sinceLast.start();
    runUntil(
        [&] {
            const qsizetype now = lineCount();
            if (now != heard) {
                heard = now;
                sinceLast.restart();
            }
            return std::chrono::milliseconds(sinceLast.elapsed()) >= quiet;
        },
        limit);
}

bool ScreenReader::catchUp(std::chrono::milliseconds limit) {
    if (!markerWindow_) {
        static const bool factoryInstalled = (QAccessible::installFactory(&markerAccessible), true);
        (void)factoryInstalled;
        // A speck in a corner that takes neither the focus nor a click, and is on screen only meanwhile.
        markerWindow_ = std::make_unique<QWidget>(
            nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput | Qt::WindowStaysOnBottomHint);
        markerWindow_->setAttribute(Qt::WA_ShowWithoutActivating);
        markerWindow_->setGeometry(0, 0, 1, 1);
        marker_ = new QWidget(markerWindow_.get());
        marker_->setObjectName(kMarkerName);
        marker_->setGeometry(0, 0, 1, 1);
    }
    const QString words = QStringLiteral("Screen reader marker %1").arg(++markersShown_);
    marker_->setAccessibleName(words);
    markerWindow_->show();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!hasSaid(words) && std::chrono::milliseconds(elapsed.elapsed()) < limit) {
        marker_->hide();
        marker_->show();
        const auto left = limit - std::chrono::milliseconds(elapsed.elapsed());
        try {
            runUntil([&] { return hasSaid(words); },
                     std::min<std::chrono::milliseconds>(kMarkerRepeat, left));
        } catch (const WaitTimedOut&) {
        }
    }
    markerWindow_->hide();
    const bool caughtUp = hasSaid(words);
    forget();
    return caughtUp;
}

std::string ScreenReader::transcript() const {
    std::string text = "what Orca said (* cut short by what came next):\n";
    QStringList whole = heardWhole();
    for (const QString& utterance : said()) {
        // Both files keep the order spoken: a line begun is whole when it is the next whole one.
        const bool cut = whole.isEmpty() || whole.front() != utterance;
        if (!cut) {
            whole.removeFirst();
        }
        text += (cut ? "* " : "  ") + utterance.toStdString() + "\n";
    }
    if (!running()) {
        QFile log(folder_.filePath(QStringLiteral("orca.out")));
        log.open(QIODevice::ReadOnly);
        text += "Orca has ended; its output:\n" + log.readAll().toStdString();
    }
    return text;
}

}  // namespace pelm::testing
