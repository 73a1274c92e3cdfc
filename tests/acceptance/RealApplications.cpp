/*
 * Starts real editors, browsers and terminals in child processes and reads back what ended up in
 * them. A RealEditor first writes its document or page and its settings into a temporary folder,
 * then starts the program on them. Its text comes back by one of three ways: the title of the
 * browsers' page, a file the editor keeps writing, or the clipboard after a select-all and copy. A
 * RecordingTerminal runs a shell script that stores each received byte and interrupt in files, and
 * has to be ready() before a test types into it. Both find or end their program through the tree
 * of processes below the one they started, because a launcher may sit in between.
 */
#include "acceptance/RealApplications.h"

#include <csignal>
#include <stdexcept>
#include <vector>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QUrl>
#include <signal.h>

#include "acceptance/PelmProgram.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

// Key numbers as DesktopKeyboard takes them; contents() types its select-all and copy chords with
// them.
constexpr std::uint16_t kControl = 59;
constexpr std::uint16_t kA = 0;
constexpr std::uint16_t kC = 8;

// The browsers' page writes its text area and then its selection here, each percent-encoded (so without a
// space or a colon), at each change.
const QString kTitlePrefix = QStringLiteral("field:");

// Creates the folders on the way and replaces an existing file. A file that cannot be opened or
// takes fewer bytes than given throws, so no program is started on it.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        throw std::runtime_error(qPrintable(QStringLiteral("cannot write %1").arg(path)));
    }
}

// `pid` and the processes it started, and theirs (a launcher starts the program as its child).
std::vector<qint64> processTree(qint64 pid) {
    // The vector is both the result and the queue: children are appended while the loop runs, so
    // grandchildren get their turn later. The loop goes by index because push_back may move the
    // elements, which would invalidate an iterator. The given pid stays first and parents come
    // before their children.
    std::vector<qint64> tree{pid};
    for (std::size_t index = 0; index < tree.size(); ++index) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(tree[index]);
        // The kernel lists children per thread, under the thread that started them, so every
        // thread of the process has to be read. A process that has ended gives an empty list and
        // adds nothing.
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
            // The thread or its process can end between the listing and this open.
            if (!children.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& child : children.readAll().split(' ')) {
                bool isNumber = false;
                // The list ends with a space: "12 34 " splits into "12", "34" and an empty piece,
                // which is no number and is dropped.
                const qint64 childPid = child.trimmed().toLongLong(&isNumber);
                if (isNumber) {
                    tree.push_back(childPid);
                }
            }
        }
    }
    return tree;
}

// Ends the process and every process it started: SIGTERM, then SIGKILL after a while.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    // The tree is taken before the first signal. Once a parent has ended, its children belong to
    // another process and could no longer be found from here.
    const std::vector<qint64> tree = processTree(process.processId());
    for (const qint64 pid : tree) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    // This waits for the started process alone, up to 5 s and then 3 s more after SIGKILL; its
    // descendants are not waited for.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    // Descendants that ignored SIGTERM or were slower than the started process are ended here,
    // from the list taken at the beginning.
    for (const qint64 pid : tree) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// Firefox with nothing to show or fetch at its first start: no welcome, no default-browser question, no
// updates, reports or safe-browsing lists, every connection through a proxy that does not exist.
const char* const kFirefoxPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("browser.tabs.warnOnClose", false);
)";

// LibreOffice without its first-start dialogs (tip of the day, what's new).
const char* const kOfficeSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.0</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";

// A Tk text holding the document, the caret at its end, which writes what it shows to a file.
const char* const kTkText = R"(lassign $argv document shown
text .text -width 60 -height 8
pack .text -fill both -expand 1
set file [open $document r]
fconfigure $file -encoding utf-8
.text insert end [read $file]
close $file
proc show {} {
    global shown
    set file [open $shown.new w]
    fconfigure $file -encoding utf-8
    puts -nonewline $file [.text get 1.0 {end - 1 chars}]
    close $file
    file rename -force $shown.new $shown
    after 100 show
}
show
.text mark set insert {end - 1 chars}
focus .text
# Tk names no process on its top-level window (the one wrapping the main window): as other toolkits do.
update
regexp {Parent window id: (0x[0-9a-f]+)} [exec xwininfo -children -id [winfo id .]] -> wrapper
exec xprop -id $wrapper -f _NET_WM_PID 32c -set _NET_WM_PID [pid]
)";

// A GTK 4 entry holding the document, the caret at its end, which writes what it shows to a file.
const char* const kGtk4Entry = R"(import os, sys
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk

document, shown = sys.argv[1], sys.argv[2]
with open(document, encoding="utf-8") as source:
    text = source.read()
window = Gtk.Window(title="entry")
entry = Gtk.Entry()
entry.set_text(text)
window.set_child(entry)
window.set_default_size(480, 120)
window.present()
entry.grab_focus()
entry.set_position(-1)

def show():
    with open(shown + ".new", "w", encoding="utf-8") as target:
        target.write(entry.get_text())
    os.replace(shown + ".new", shown)
    return True

GLib.timeout_add(100, show)
context = GLib.MainContext.default()
while True:
    context.iteration(True)
)";

}  // namespace

// Presses the modifiers in the given order, taps the key while they are held, and releases them in
// reverse order. The sync and the 50 ms after each modifier let the press reach the program before
// the key does; otherwise the key could arrive as plain typing. With {kControl} and kA the chord
// takes at least 100 ms.
void typeChord(DesktopKeyboard& keyboard, std::initializer_list<std::uint16_t> modifiers, std::uint16_t key) {
    for (const std::uint16_t modifier : modifiers) {
        keyboard.press(modifier);
        keyboard.sync();
        runFor(50ms);
    }
    keyboard.tap(key);
    keyboard.sync();
    runFor(50ms);
    for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier) {
        keyboard.release(*modifier);
    }
    keyboard.sync();
}

// The names are those of the enumerators; the constructor puts them into its error message.
std::string editorName(Editor editor) {
    switch (editor) {
        case Editor::chromium:
            return "chromium";
        case Editor::chromiumWithRendererAccessibility:
            return "chromiumWithRendererAccessibility";
        case Editor::firefox:
            return "firefox";
        case Editor::firefoxWithAccessibility:
            return "firefoxWithAccessibility";
        case Editor::mousepad:
            return "mousepad";
        case Editor::kwrite:
            return "kwrite";
        case Editor::gvim:
            return "gvim";
        case Editor::emacs:
            return "emacs";
        case Editor::writer:
            return "writer";
        case Editor::tkText:
            return "tkText";
        case Editor::gtk4Entry:
            return "gtk4Entry";
    }
    // Reached only with a value that is none of the enumerators.
    return "?";
}

// Everything the program reads at its start (page, document, profile, script) is written before
// process_.start(). The constructor returns once the process runs, which is earlier than its
// window: window() can still be 0 then, so a caller has to wait for it.
RealEditor::RealEditor(Editor editor, const QString& text, Page page) : editor_(editor) {
    // Every path below lies in this folder.
    if (!folder_.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    // A home of its own: settings, caches and recent files stay in the folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME alone is not enough: XDG variables inherited from the session would take precedence
    // over the folders below it.
    environment.insert(QStringLiteral("HOME"), folder_.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder_.filePath(QStringLiteral("home/.cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       folder_.filePath(QStringLiteral("home/.local/share")));
    QDir().mkpath(folder_.filePath(QStringLiteral("home/.config")));
    // With the output in a file there is no pipe that the test would have to drain while the
    // editor runs.
    process_.setStandardOutputFile(folder_.filePath(QStringLiteral("output.log")));
    process_.setStandardErrorFile(folder_.filePath(QStringLiteral("output.log")), QIODevice::Append);

    QString program;
    QStringList arguments;
    const QString pagePath = folder_.filePath(QStringLiteral("page.html"));
    const QString profile = folder_.filePath(QStringLiteral("profile"));
    switch (editor) {
        case Editor::chromium:
        case Editor::chromiumWithRendererAccessibility:
            writePage(text, page);
            // The browser itself rather than Debian's wrapper script, so that the process is the window's.
            program = QStringLiteral("/usr/lib/chromium/chromium");
            // The profile of its own keeps the browser from handing the page to an instance that
            // already runs, and the basic password store keeps it away from the session's Secret
            // Service.
            arguments = {QStringLiteral("--no-sandbox"),
                         QStringLiteral("--user-data-dir=") + profile,
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--password-store=basic")};
            // The two variants share everything but this switch, which has the renderers build
            // their accessibility tree without an assistive program asking for it.
            if (editor == Editor::chromiumWithRendererAccessibility) {
                arguments.append(QStringLiteral("--force-renderer-accessibility"));
            }
            arguments.append(QUrl::fromLocalFile(pagePath).toString());
            break;
        case Editor::firefox:
        case Editor::firefoxWithAccessibility:
            if (editor == Editor::firefoxWithAccessibility) {
                // Firefox reads this variable at its start to decide whether its accessibility
                // support is on.
                environment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
            }
            writePage(text, page);
            writeFirefoxProfile();
            program = QStringLiteral("/usr/lib/firefox-esr/firefox-esr");
            // Without -no-remote a Firefox that is already running could take over the page, and
            // the process started here would end.
            arguments = {QStringLiteral("-no-remote"), QStringLiteral("-profile"), profile,
                         QUrl::fromLocalFile(pagePath).toString()};
            break;
        case Editor::mousepad:
        case Editor::kwrite:
        case Editor::writer:
        case Editor::tkText:
        case Editor::gtk4Entry:
            // UTF-8 whatever the locale; the Tk and GTK scripts name this encoding when they read
            // the file.
            writeFile(documentPath(), text.toUtf8());
            if (editor == Editor::tkText) {
                const QString script = folder_.filePath(QStringLiteral("text.tcl"));
                writeFile(script, kTkText);
                // The script calls xwininfo and xprop to put its pid on the window, so both have
                // to be installed. Without that property pid() and window() could not find the
                // window.
                program = QStringLiteral("wish");
                arguments = {script, documentPath(), shownPath()};
            } else if (editor == Editor::gtk4Entry) {
                const QString script = folder_.filePath(QStringLiteral("entry.py"));
                writeFile(script, kGtk4Entry);
                // Debian's interpreter, which has the GObject bindings.
                program = QStringLiteral("/usr/bin/python3");
                // The script reads the first path once and rewrites the second every 100 ms, which
                // is the file contents() reads.
                arguments = {script, documentPath(), shownPath()};
            } else if (editor == Editor::mousepad) {
                program = QStringLiteral("mousepad");
                // A process of its own, not a window of another test's instance.
                arguments = {QStringLiteral("--disable-server"), documentPath()};
            } else if (editor == Editor::kwrite) {
                program = QStringLiteral("kwrite");
                arguments = {documentPath()};
            } else {
                // The settings have to lie in the user folder of the very profile that
                // -env:UserInstallation names below, and before the start.
                writeFile(profile + QStringLiteral("/user/registrymodifications.xcu"), kOfficeSettings);
                // Through its launcher: the program asks to be started again once it has set up a new
                // profile.
                program = QStringLiteral("soffice");
                arguments = {
                    QStringLiteral("--norestore"),
                    QStringLiteral("--nologo"),
                    QStringLiteral("--nodefault"),
                    QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                    QStringLiteral("--writer"),
                    documentPath()};
                // The plain X11 front end tells the accessibility bus nothing.
                environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
            }
            break;
        case Editor::gvim:
            writeFile(documentPath(), text.toUtf8());
            program = QStringLiteral("gvim");
            // -f keeps gvim in the foreground, so process_ stays the editor itself. No vimrc,
            // gvimrc or viminfo is read, which keeps a user's mappings out. The autocommand writes
            // the document after each change in normal or insert mode, as contents() relies on.
            // "1" and "startinsert!" leave it in insert mode at the end of the first line, not of
            // the whole text.
            arguments = {
                QStringLiteral("-f"),    QStringLiteral("-u"),
                QStringLiteral("NONE"),  QStringLiteral("-U"),
                QStringLiteral("NONE"),  QStringLiteral("-N"),
                QStringLiteral("-i"),    QStringLiteral("NONE"),
                QStringLiteral("--cmd"), QStringLiteral("set noswapfile nobackup nowritebackup"),
                QStringLiteral("-c"),    QStringLiteral("autocmd TextChanged,TextChangedI * silent write"),
                QStringLiteral("-c"),    QStringLiteral("1"),
                QStringLiteral("-c"),    QStringLiteral("startinsert!"),
                documentPath()};
            break;
        case Editor::emacs:
            writeFile(documentPath(), text.toUtf8());
            // -Q skips the init files. The caret goes to the end of the first line, as in gvim.
            // The hook is added to this buffer alone (the last t) and writes the whole buffer,
            // since write-region gets nil for both ends.
            program = QStringLiteral("emacs");
            // The visited file's time is taken again after each write: Emacs would otherwise ask, at the next
            // change, whether to edit a buffer whose file changed on disk, and take the next keys as the
            // answer.
            arguments = {
                QStringLiteral("-Q"), QStringLiteral("--eval"),
                QStringLiteral("(progn (find-file \"%1\") (goto-char (point-min)) (end-of-line)"
                               " (add-hook 'after-change-functions (lambda (&rest _) (write-region"
                               " nil nil buffer-file-name nil 'quiet) (set-visited-file-modtime)) nil t))")
                    .arg(documentPath())};
            break;
    }
    // Set after the switch because some cases add variables of their own; the process takes the
    // environment over when it starts.
    process_.setProcessEnvironment(environment);
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error(editorName(editor) + " did not start");
    }
}

// This body runs before the members are destroyed, so the program is ended while its folder still
// exists.
RealEditor::~RealEditor() {
    stop(process_);
}

QString RealEditor::documentName() const {
    return QStringLiteral("document.txt");
}

namespace {

// What fills the lower part of the page.
QString lowerPart(Page page) {
    // Fixed to the window's bottom 40 %, so the place does not depend on the length of the text or
    // on scrolling.
    const QString place =
        QStringLiteral("style=\"position: fixed; left: 0; bottom: 0; width: 100%; height: 40%\"");
    switch (page) {
        case Page::withAnotherField:
            return QStringLiteral("<textarea id=\"other\" %1></textarea>\n").arg(place);
        case Page::withAToolbarButton:
            // A press on a button normally moves the focus to it; preventDefault() on mousedown
            // leaves the focus and the selection in the text area.
            return QStringLiteral(
                       "<button id=\"bold\" %1 onmousedown=\"event.preventDefault()\">B</button>\n")
                .arg(place);
        case Page::plain:
        case Page::busyAfterAKey:
            break;
    }
    // These pages have no second field; the page's script then reports an empty text for it.
    return {};
}

}  // namespace

// The busy script in numbers: a first key at 0 ms sets busyUntil to 2000 and blocks the page until
// then. Keys handled before 5000 ms return at once, and one at 5000 ms blocks again. It listens in
// the capture phase, so it runs before the text area handles the key.
void RealEditor::writePage(const QString& text, Page page) const {
    // Busy for 2 s from a key on, unless it was busy less than 3 s before (a key typed into it is then
    // taken at once).
    const QString busy =
        page == Page::busyAfterAKey
            ? QStringLiteral(
                  "let busyUntil = 0;\n"
                  "document.addEventListener('keydown', () => {\n"
                  "  if (Date.now() < busyUntil + 3000) return;\n"
                  "  busyUntil = Date.now() + 2000; while (Date.now() < busyUntil) {} }, true);\n")
            : QString();
    // The title is the prefix and four parts: text, selection, the other field's text, and the id
    // of the focused element; titlePart() counts on this order. The timer is needed because a
    // moved selection or focus fires no input event. The single arg() call with four values
    // replaces in one pass, so a "%2" inside the text stays as it is. The lower part comes before
    // the script, which looks up its elements as it runs.
    const QString html =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>page</title></head><body>\n"
            "<textarea id=\"field\" rows=\"6\" cols=\"60\">%1</textarea>\n"
            "%4"
            "<script>\n"
            "const field = document.getElementById('field');\n"
            "const other = document.getElementById('other');\n"
            "const show = () => { document.title = '%2' + encodeURIComponent(field.value) + ':' +\n"
            "  encodeURIComponent(field.value.substring(field.selectionStart, field.selectionEnd)) + ':' +\n"
            "  encodeURIComponent(other ? other.value : '') + ':' +\n"
            "  encodeURIComponent(document.activeElement ? document.activeElement.id : ''); };\n"
            "field.addEventListener('input', show);\n"
            "setInterval(show, 100);\n"
            "field.focus();\n"
            "field.setSelectionRange(field.value.length, field.value.length);\n"
            "show();\n"
            "%3</script></body></html>\n")
            .arg(text.toHtmlEscaped(), kTitlePrefix, busy, lowerPart(page));
    writeFile(folder_.filePath(QStringLiteral("page.html")), html.toUtf8());
}

// Firefox reads prefs.js at its start, so this has to run before the process is started.
void RealEditor::writeFirefoxProfile() const {
    writeFile(folder_.filePath(QStringLiteral("profile/prefs.js")), kFirefoxPrefs);
}

// The process that owns a viewable window, which can be a descendant of the one started. Looked up
// afresh at each call, since a launcher may start the program late. Until a window shows, it is
// the pid of the started process, so the answer can change while the program comes up.
std::int32_t RealEditor::pid() const {
    for (const qint64 pid : processTree(process_.processId())) {
        if (x11::largestViewableWindow(pid, std::nullopt) != 0) {
            return static_cast<std::int32_t>(pid);
        }
    }
    return static_cast<std::int32_t>(process_.processId());
}

// 0 while no window is viewable.
unsigned long RealEditor::window() const {
    return x11::largestViewableWindow(pid(), std::nullopt);
}

// Takes one part of the page's title. From "field:a%20b:b::field - Browser" the prefix goes first,
// then everything from the first space on, which the browser added. Index 0 gives "a b", 1 gives
// "b", 2 is empty and 3 gives "field". Cutting at spaces and colons works because the page encodes
// those inside a part as %20 and %3A.
QString RealEditor::titlePart(int index) const {
    const QString title = x11::windowTitle(window());
    // Until the page has run its script, or when the window is gone, the caller gets this text
    // instead of an empty one, so a failed comparison shows the title that was found.
    if (!title.startsWith(kTitlePrefix)) {
        return QStringLiteral("<the page's title: %1>").arg(title);
    }
    const QString encoded = title.mid(kTitlePrefix.size())
                                .section(QLatin1Char(' '), 0, 0)
                                .section(QLatin1Char(':'), index, index);
    // The encoded part is plain ASCII, so toLatin1() loses nothing; the decoded bytes are read as
    // UTF-8.
    return QUrl::fromPercentEncoding(encoded.toLatin1());
}

QString RealEditor::selectedText() const {
    return titlePart(1);
}

QString RealEditor::otherFieldText() const {
    return titlePart(2);
}

// The id is the one lowerPart() gives the second text area. Also false while the title is not yet
// the page's.
bool RealEditor::otherFieldFocused() const {
    return titlePart(3) == QStringLiteral("other");
}

// For browsers and editors that write files this only reads. For the others it types into the
// focused window, replaces the clipboard and leaves the whole text selected, so the editor must
// have the keyboard focus, and a selection under test is lost.
QString RealEditor::contents(DesktopKeyboard& keyboard) const {
    if (isBrowser()) {
        return titlePart(0);
    }
    // gvim and Emacs save their document at each change; the Tk text and the GTK 4 entry write what they show
    // to a file of their own.
    const bool savesEachChange = editor_ == Editor::gvim || editor_ == Editor::emacs;
    if (savesEachChange || writesWhatItShows()) {
        // A file that does not exist yet reads as empty. The two scripts write a second file and
        // rename it over this one, so a half-written text is never read from them.
        QFile shown(savesEachChange ? documentPath() : shownPath());
        return shown.open(QIODevice::ReadOnly) ? QString::fromUtf8(shown.readAll()) : QString();
    }
    const QString marker = QStringLiteral("<the editor copied nothing>");
    // Marks the clipboard, so that an old text equal to the expected one cannot pass for a fresh
    // copy.
    QGuiApplication::clipboard()->setText(marker);
    // The chords must not be typed before the marker is in place, or it could replace the editor's
    // copy. A timeout here is not caught and goes to the caller.
    runUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 10s);
    // A request that comes while the editor takes the clipboard gets nothing: read until the copy is there,
    // and copy again when it never comes (an office program busy with the keys before).
    const auto copied = [&marker] {
        const QString text = QGuiApplication::clipboard()->text();
        return text != marker && !text.isEmpty();
    };
    // At most three rounds of 4 s each. A copy that arrives late, after its round has timed out,
    // is noticed by the condition before more keys are typed.
    for (int attempt = 0; attempt < 3 && !copied(); ++attempt) {
        typeChord(keyboard, {kControl}, kA);
        typeChord(keyboard, {kControl}, kC);
        try {
            runUntil(copied, 4s);
        } catch (const WaitTimedOut&) {
        }
    }
    // When no round brought a copy, as with an empty document that gives nothing to copy, this is
    // still the marker or an empty text. The loop below drops every line break at the end, the
    // document's own too: "a\n\n" comes back as "a".
    QString text = QGuiApplication::clipboard()->text();
    // Writer ends a copied paragraph with a line break.
    while (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

// The script sets its trap and the terminal mode first, creates the "ready" file next and then
// starts to read. Ctrl+C still raises SIGINT, so it counts as an interrupt and not as a received
// byte; it may end the running dd, and the loop starts another one.
RecordingTerminal::RecordingTerminal(Terminal terminal, bool accessible) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // GTK then does not load its bridge to the accessibility bus, so the terminal stays invisible
    // there.
    if (!accessible) {
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    }
    process_.setProcessEnvironment(environment);
    process_.setStandardErrorFile(QProcess::nullDevice());  // complaints about missing fonts
    // Raw keys (no line editing, no echo, Ctrl+V not taken by the line discipline) with interrupts on, as
    // a full-screen program has them; one byte at a time into the file, a SIGINT noted in the other.
    const QString script = QStringLiteral(
        "trap 'printf x >> \"$1\"' INT; stty -icanon -echo -iexten min 1 time 0; : > \"$2\"; "
        "while :; do dd bs=1 count=1 status=none >> \"$0\" 2>/dev/null; done");
    // After sh -c and the script, the first argument becomes $0 and the next ones $1 and $2:
    // received, interrupts and ready, in the order the script uses them.
    const QStringList shell{QStringLiteral("sh"), QStringLiteral("-c"), script,
                            path("received"),     path("interrupts"),   path("ready")};
    QFile(path("received")).open(QIODevice::WriteOnly);
    QFile(path("interrupts")).open(QIODevice::WriteOnly);
    if (terminal == Terminal::xterm) {
        // -e takes the rest of the command line as the program to run, so the shell's arguments
        // have to come last; the same holds for --execute below.
        process_.start(QStringLiteral("xterm"),
                       QStringList{QStringLiteral("-u8"), QStringLiteral("-e")} + shell);
    } else {
        process_.start(QStringLiteral("xfce4-terminal"),
                       QStringList{QStringLiteral("--disable-server"), QStringLiteral("--execute")} + shell);
    }
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("the terminal did not start");
    }
}

// Ends the shell and its dd along with the terminal, as they are in its process tree.
RecordingTerminal::~RecordingTerminal() {
    stop(process_);
}

// Keys typed before this is true could still be echoed or held back until a line ends, and a
// Ctrl+C would end the script instead of being noted.
bool RecordingTerminal::ready() const {
    return QFileInfo::exists(path("ready"));
}

// The raw bytes so far, in the order they came. Each byte is stored on its own, so a read can fall
// inside a character: "é" is two bytes in UTF-8, and the first may be there alone.
QByteArray RecordingTerminal::received() const {
    QFile file(path("received"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int RecordingTerminal::interrupts() const {
    QFile file(path("interrupts"));
    // The trap appends one "x" for each interrupt it handles, so the file's size is the count:
    // "xx" is 2.
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.size()) : 0;
}

}  // namespace pelm::testing
