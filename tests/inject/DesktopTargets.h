#pragma once
// Real applications that receive injected text in the desktop tests, each in a process of its own: our Qt
// window (InjectTarget.cpp), a GTK 3 text entry (zenity) and a terminal (xterm), and the keyboard
// conditions users have (another layout, a second layout group active, Caps Lock on).

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "inject/LineProcess.h"
#include "support/StartedPrograms.h"

typedef struct _XDisplay Display;

namespace pelm::testing {

// The Qt window of InjectTarget.cpp, and the last state it reported.
class TargetApplication {
public:
    explicit TargetApplication(const QStringList& arguments = {});

    std::int32_t pid() const { return pid_; }
    StartedProgram started() const { return {process_.pid(), pid_}; }
    QString field(const char* name) const { return state_.value(QLatin1String(name)).toString(); }
    // Every text the line field held, in order.
    const QStringList& lineHistory() const { return lines_; }
    // Every text it read from the clipboard as a new content came, in order (with "--follow-clipboard").
    const QStringList& clipboardReads() const { return clipboardReads_; }
    // Where the centre of the field `name` ("line", "text", "password") is on the screen.
    QPoint centreOf(const char* name) const;

    void send(QString command);

private:
    std::int32_t pid_ = 0;
    QJsonObject state_;
    QStringList lines_;
    QStringList clipboardReads_;
    LineProcess process_;  // last: its lines arrive once the members above exist
};

// A program with a window whose text becomes known when the user presses Return in it: then it ends and
// `submitted()` returns the text.
class ReturnSubmittedTarget {
public:
    virtual ~ReturnSubmittedTarget();

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    StartedProgram started() const { return {process_.processId(), process_.processId()}; }

    // What the window held when Return was pressed; none when the program did not end within `limit`.
    std::optional<QString> submitted(std::chrono::milliseconds limit = std::chrono::seconds(20));

protected:
    void start(const QString& program, const QStringList& arguments);
    virtual QString submittedText() = 0;

    QProcess process_;
};

// zenity's text entry (GTK 3, reachable through AT-SPI's ATK bridge unless `accessible` is false; a
// password entry, which shows a mask, when `hidesText`); prints the entry on Return.
class GtkEntryTarget final : public ReturnSubmittedTarget {
public:
    explicit GtkEntryTarget(const QString& initialText = {}, bool accessible = true, bool hidesText = false);

private:
    QString submittedText() override;
};

// A GTK 4 text entry of our own (gtk4_entry.py) on GTK 4's X11 backend; prints the entry on Return.
class Gtk4EntryTarget final : public ReturnSubmittedTarget {
public:
    Gtk4EntryTarget();

    // Every text the entry held so far, in order.
    QStringList texts();

private:
    QString submittedText() override;
    void readLines();

    QStringList texts_;
    QString submitted_;
};

// The terminals the tests dictate into: xterm, which has no accessibility interface and no key that pastes
// the clipboard (its Ctrl+V gives the program the control character), and xfce4-terminal (VTE), which pastes
// it on Ctrl+Shift+V.
enum class Terminal { xterm, xfce4Terminal };

// A terminal running a shell that reads one line (or `lines` lines, submitted as they came, joined by line
// breaks), as a terminal with a shell prompt would, byte by byte as it comes (a control character the
// terminal passes on stays in the line), and notes each interrupt (SIGINT, what the terminal's Ctrl+C sends)
// it gets meanwhile. xterm runs under `windowClass` when one is given, as a terminal unknown by its class.
class TerminalTarget final : public ReturnSubmittedTarget {
public:
    explicit TerminalTarget(Terminal terminal = Terminal::xterm, const QString& windowClass = {},
                            int lines = 1);

    // How many interrupts the program running in the terminal got.
    int interrupts() const;

private:
    QString submittedText() override;
    QTemporaryDir folder_;
};

// A clipboard manager as desktops run one, started for one test and stopped at its end: the tests' own
// (ClipboardManager.cpp, which copies the formats one by one) or the Xfce settings daemon, xfsettingsd,
// whose manager copies them all in one MULTIPLE request (it serves the desktop's other settings too). Once
// made, it is the desktop's clipboard manager (it owns CLIPBOARD_MANAGER).
enum class ClipboardManagerKind { testManager, xfsettingsd };
inline constexpr std::array clipboardManagerKinds{ClipboardManagerKind::testManager,
                                                  ClipboardManagerKind::xfsettingsd};
// The kind's name, as in a test's name.
std::string clipboardManagerName(ClipboardManagerKind kind);

class ClipboardManagerProcess {
public:
    explicit ClipboardManagerProcess(ClipboardManagerKind kind);
    ~ClipboardManagerProcess();
    ClipboardManagerProcess(const ClipboardManagerProcess&) = delete;
    ClipboardManagerProcess& operator=(const ClipboardManagerProcess&) = delete;

private:
    QProcess process_;
};

// The X server's keyboard for one test: a layout, a locked group and Caps Lock; the previous layout and
// state come back at the end.
class KeyboardConditions {
public:
    struct Locks {
        int group = 0;
        bool capsLock = false;
        friend bool operator==(const Locks&, const Locks&) = default;
    };

    KeyboardConditions(const QString& layout, Locks locks);
    KeyboardConditions(const KeyboardConditions&) = delete;
    KeyboardConditions& operator=(const KeyboardConditions&) = delete;
    ~KeyboardConditions();

    // The locked group and Caps Lock as the server has them now.
    Locks current() const;

private:
    void lock(Locks locks) const;

    Display* display_;
    QStringList previousLayout_;  // setxkbmap's arguments that restore the previous layout
    Locks previousLocks_;
};

}  // namespace pelm::testing
