/*
 * Drives real programs as child processes, so that a test can put text into their windows and
 * learn what arrived. The constructors block until there is a sign of life: a reported pid, a
 * started process, a marker file or an owned X selection. Results then come back by different
 * routes: lines parsed as they arrive, standard output read after the exit, or files written by a
 * shell. The entry and terminal targets share one start, wait and kill sequence and differ in how
 * they collect the submitted text. The keyboard part changes state of the whole X server, so it
 * records the old state first and puts it back when destroyed.
 */
#include "inject/DesktopTargets.h"

#include <stdexcept>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "support/EventLoop.h"

// After every other header, for its macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace pelm::testing {

namespace {

// Runs a short command to its end; throws when it fails.
QString runCommand(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so a missing
    // program ends in the same exception as a timeout, a crash or a nonzero exit code.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error(qPrintable(QStringLiteral("%1 %2 failed: %3")
                                                .arg(program, arguments.join(QLatin1Char(' ')),
                                                     QString::fromUtf8(process.readAllStandardError()))));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

TargetApplication::TargetApplication(const QStringList& arguments)
    : process_(QStringLiteral(PELM_INJECT_TARGET), arguments, [this](const QString& line) {
        if (line.startsWith(QStringLiteral("ready "))) {
            pid_ = line.mid(6).toInt();
        } else if (line.startsWith(QStringLiteral("clipboard "))) {
            clipboardReads_.append(line.mid(10).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
        } else if (line.startsWith(QStringLiteral("state "))) {
            state_ = QJsonDocument::fromJson(line.mid(6).toUtf8()).object();
            // A state report can come because something other than the line field changed, so a
            // text equal to the last one is not added: reports with "a", "a", "ab" leave the
            // history "a", "ab".
            if (lines_.isEmpty() || lines_.back() != field("line")) {
                lines_.append(field("line"));
            }
        }
    }) {
    // The pid stays 0 until the "ready" line has been parsed, so this waits for the program's own
    // report and not just for its process to exist.
    runUntil([this] { return pid_ != 0; }, std::chrono::seconds(20));
}

// Uses the last state received. An unknown name, or a call before the first state, gives (0, 0),
// because missing JSON values convert to an empty array and then to 0.
QPoint TargetApplication::centreOf(const char* name) const {
    const QJsonArray centre =
        state_.value(QStringLiteral("centres")).toObject().value(QLatin1String(name)).toArray();
    return {centre.at(0).toInt(), centre.at(1).toInt()};
}

void TargetApplication::send(QString command) {
    // A command ends at its line break, so breaks inside it travel as the two characters \n, the
    // same form in which clipboard texts come back.
    command.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    process_.writeLine(command);
}

ReturnSubmittedTarget::~ReturnSubmittedTarget() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void ReturnSubmittedTarget::start(const QString& program, const QStringList& arguments) {
    process_.start(program, arguments);
    // The derived constructors call this; when it throws there, the base part is already complete
    // and its destructor still runs.
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error(qPrintable(QStringLiteral("%1 did not start").arg(program)));
    }
}

std::optional<QString> ReturnSubmittedTarget::submitted(std::chrono::milliseconds limit) {
    // Waits for the exit first, because the text is complete only then; the derived class knows
    // where it was left.
    runUntil([this] { return process_.state() == QProcess::NotRunning; }, limit);
    return submittedText();
}

GtkEntryTarget::GtkEntryTarget(const QString& initialText, bool accessible, bool hidesText) {
    if (!accessible) {
        // Starts from the system environment because setProcessEnvironment replaces the whole
        // environment, and DISPLAY among others is still needed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
    }
    QStringList arguments{QStringLiteral("--entry"), QStringLiteral("--text=Dictate here")};
    if (!initialText.isEmpty()) {
        arguments.append(QStringLiteral("--entry-text=") + initialText);
    }
    if (hidesText) {
        arguments.append(QStringLiteral("--hide-text"));
    }
    start(QStringLiteral("zenity"), arguments);
}

QString GtkEntryTarget::submittedText() {
    // Reading empties the process's buffer, so a second call would return an empty text. Only the
    // one line break that ends the output is removed.
    QString text = QString::fromUtf8(process_.readAllStandardOutput());
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

Gtk4EntryTarget::Gtk4EntryTarget() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    process_.setProcessEnvironment(environment);
    // Debian's own Python, which has GTK 4's bindings, whatever Python comes first on the path.
    start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELM_GTK4_ENTRY)});
}

QStringList Gtk4EntryTarget::texts() {
    readLines();
    return texts_;
}

QString Gtk4EntryTarget::submittedText() {
    readLines();
    return submitted_;
}

void Gtk4EntryTarget::readLines() {
    // A line whose end has not arrived stays in the buffer for a later call, so chopped(1) removes
    // just the line break. Both public readers come through here, and each stores what the other
    // needs.
    while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
        if (line.startsWith(QStringLiteral("changed "))) {
            texts_.append(line.mid(8));
        } else if (line.startsWith(QStringLiteral("submitted "))) {
            submitted_ = line.mid(10);
        }
    }
}

TerminalTarget::TerminalTarget(Terminal terminal, const QString& windowClass, int lines) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(environment);
    process_.setStandardErrorFile(QProcess::nullDevice());  // complaints about missing fonts
    // Without line editing the shell reads each byte as the terminal passes it on; interrupts still
    // reach it, and are noted.
    QString script = QStringLiteral(
        "trap 'printf x >> \"$0.interrupts\"' INT; stty -icanon -iexten min 1 time 0; "
        ": > \"$0.reading\"; IFS= read -r line; printf %s \"$line\" > \"$0\"");
    // The first line creates the file and later ones are appended with a break before them: with
    // `lines` 3 the loop runs twice and the file holds "a\nb\nc", without a break at the end.
    for (int line = 1; line < lines; ++line) {
        script += QStringLiteral("; IFS= read -r line; printf '\\n%s' \"$line\" >> \"$0\"");
    }
    // The argument after the script becomes its $0, so the text goes to "line" in the temporary
    // folder, beside "line.reading" and "line.interrupts".
    const QStringList shell{QStringLiteral("sh"), QStringLiteral("-c"), script, folder_.filePath("line")};
    if (terminal == Terminal::xterm) {
        QStringList arguments{QStringLiteral("-u8")};
        if (!windowClass.isEmpty()) {
            arguments << QStringLiteral("-class") << windowClass;
        }
        // xterm takes everything after -e as the command to run, so its own options must come
        // before it.
        start(QStringLiteral("xterm"), arguments + QStringList{QStringLiteral("-e")} + shell);
    } else {
        // A process of its own (no server shared with other windows), ending with the shell.
        start(QStringLiteral("xfce4-terminal"),
              QStringList{QStringLiteral("--disable-server"), QStringLiteral("--execute")} + shell);
    }
    // Keys typed before the shell reads would go to the terminal's start-up instead.
    runUntil([this] { return QFile::exists(folder_.filePath(QStringLiteral("line.reading"))); },
             std::chrono::seconds(30));
}

int TerminalTarget::interrupts() const {
    QFile file(folder_.filePath(QStringLiteral("line.interrupts")));
    // The trap appends one "x" per interrupt, so the file's size is the count; the file does not
    // exist before the first one.
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().size()) : 0;
}

QString TerminalTarget::submittedText() {
    QFile file(folder_.filePath(QStringLiteral("line")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

namespace {

// The window that owns the selection `name`; none when nobody does.
Window selectionOwner(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        throw std::runtime_error("no X display");
    }
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, name, False));
    XCloseDisplay(display);
    return owner;
}

}  // namespace

std::string clipboardManagerName(ClipboardManagerKind kind) {
    return kind == ClipboardManagerKind::testManager ? "testManager" : "xfsettingsd";
}

ClipboardManagerProcess::ClipboardManagerProcess(ClipboardManagerKind kind) {
    // With another owner present, the wait at the end of this constructor would succeed at once,
    // whichever process had been started.
    if (selectionOwner("CLIPBOARD_MANAGER") != None) {
        throw std::runtime_error("another clipboard manager runs");
    }
    if (kind == ClipboardManagerKind::testManager) {
        process_.start(QStringLiteral(PELM_CLIPBOARD_MANAGER), {});
    } else {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("xfsettingsd"), {QStringLiteral("--disable-wm-check")});
    }
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("the clipboard manager did not start");
    }
    runUntil([] { return selectionOwner("CLIPBOARD_MANAGER") != None; }, std::chrono::seconds(30));
}

ClipboardManagerProcess::~ClipboardManagerProcess() {
    // The tests' manager ends with its input, xfsettingsd on SIGTERM.
    process_.closeWriteChannel();
    process_.terminate();
    // Waiting for the exit matters to the next manager: the X server drops the selection once its
    // owner disconnects, and the constructor above refuses to start while it is owned.
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

KeyboardConditions::KeyboardConditions(const QString& layout, Locks locks) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        throw std::runtime_error("no X display");
    }
    // Read before setxkbmap runs, so that it describes the user's state and not the test's.
    previousLocks_ = current();
    // setxkbmap -query: "rules:      evdev", "layout:     us", ...
    const char* const fields[][2] = {
        {"rules", "-rules"}, {"model", "-model"}, {"layout", "-layout"}, {"variant", "-variant"}};
    const QStringList lines =
        runCommand(QStringLiteral("setxkbmap"), {QStringLiteral("-query")}).split(QLatin1Char('\n'));
    // "layout:     us" gives the name "layout" and the value "us", stored as "-layout", "us". The
    // value is all that follows the first colon, so an option such as "grp:alt_shift_toggle" stays
    // whole.
    for (const QString& line : lines) {
        const QString name = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        for (const auto& field : fields) {
            if (name == QLatin1String(field[0])) {
                previousLayout_ << QLatin1String(field[1]) << value;
            }
        }
        if (name == QLatin1String("options")) {
            // setxkbmap adds options to those already set; the empty -option clears them first, so
            // that the restore does not pile them up.
            previousLayout_ << QStringLiteral("-option") << QString() << QStringLiteral("-option") << value;
        }
    }
    runCommand(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout});
    // The locks follow the layout because a group number selects among that layout's groups,
    // counted from 0: with "us,ru", group 1 is "ru".
    lock(locks);
}

KeyboardConditions::~KeyboardConditions() {
    // An exception leaving a destructor would end the program; caught here, it also lets the locks
    // be restored and the display closed.
    try {
        runCommand(QStringLiteral("setxkbmap"), previousLayout_);
    } catch (const std::exception&) {
        // The next test sees the wrong layout and says so; nothing more can be done here.
    }
    lock(previousLocks_);
    XCloseDisplay(display_);
}

KeyboardConditions::Locks KeyboardConditions::current() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    // Only locked modifiers count, so a Caps Lock key that is merely held down does not read as
    // Caps Lock on.
    return Locks{state.locked_group, (state.locked_mods & LockMask) != 0};
}

void KeyboardConditions::lock(Locks locks) const {
    XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(locks.group));
    // The mask limits the change to Caps Lock: a value of 0 turns it off and leaves other locks,
    // such as Num Lock, as they are.
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, locks.capsLock ? LockMask : 0);
    // Returns once the server has processed both requests, so keys sent afterwards over another
    // connection meet the new state.
    XSync(display_, False);
}

}  // namespace pelm::testing
