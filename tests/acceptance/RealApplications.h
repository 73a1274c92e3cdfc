#pragma once
// The applications people dictate into, from the distribution's packages, started as a user starts them
// but with a profile of their own in a temporary folder (nothing of the machine's user is read or
// written, no network is asked for): two browsers showing a local page with a text area, three editors,
// and two terminals running a program that records what reaches it.

#include <cstdint>
#include <initializer_list>
#include <string>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "inject/DesktopTargets.h"
#include "support/StartedPrograms.h"

namespace pelm::testing {

class DesktopKeyboard;

enum class Editor {
    chromium,
    chromiumWithRendererAccessibility,  // its pages' text on the accessibility bus
    firefox,
    firefoxWithAccessibility,  // on the accessibility bus, as on a screen reader's desktop
    mousepad,                  // GTK
    kwrite,                    // KDE
    writer,                    // LibreOffice, through its GTK front end
    // Editors that draw their own text and whose Ctrl+V is a command of their own: gvim in insert mode
    // (the next digits are a character's code), Emacs (a page down). Each saves its document at every
    // change, read from the file; the caret at the end of the first line.
    gvim,
    emacs,
    tkText,     // a Tk text, off the accessibility bus
    gtk4Entry,  // a GTK 4 entry
};

// What the browsers show: a text area; or one whose page runs a script for 2 s right after a key, as heavy
// web applications do (once in a while: not again within 3 s after); or one with another, empty, text
// area below it, filling the lower part of the page; or one with a button there that takes no focus and
// keeps the text area's selection, as a rich-text editor's Bold does.
enum class Page { plain, busyAfterAKey, withAnotherField, withAToolbarButton };

std::string editorName(Editor editor);

// A shortcut at a person's pace (50 ms between its keys): browsers and office programs take a chord whose
// keys all come at once for a shorter one, or for none.
void typeChord(DesktopKeyboard& keyboard, std::initializer_list<std::uint16_t> modifiers, std::uint16_t key);

// An editor holding a document of one line, `text`, focused in its window once `window()` is non-zero.
class RealEditor {
public:
    RealEditor(Editor editor, const QString& text, Page page = Page::plain);
    // SIGTERM, then SIGKILL after a while: the profile is thrown away, nothing needs saving.
    ~RealEditor();
    RealEditor(const RealEditor&) = delete;
    RealEditor& operator=(const RealEditor&) = delete;

    Editor editor() const { return editor_; }
    // The process that shows its window (the started one, or one it started).
    std::int32_t pid() const;
    StartedProgram started() const { return {process_.processId(), pid()}; }
    bool isBrowser() const {
        return editor_ == Editor::chromium || editor_ == Editor::firefox ||
               editor_ == Editor::chromiumWithRendererAccessibility ||
               editor_ == Editor::firefoxWithAccessibility;
    }

    // Its main window (the largest it shows), 0 while it shows none.
    unsigned long window() const;

    // The document's text. gvim's and Emacs's are read from the file they save at each change. A browser's
    // page writes its text area into the window's title at each change, so it is read without a key; an
    // editor's is selected with Ctrl+A and copied with Ctrl+C (through XTEST, as the user would), which takes
    // the clipboard: read it last.
    QString contents(DesktopKeyboard& keyboard) const;

    // A browser's selection in its text area (read from the title too).
    QString selectedText() const;
    // A browser's other text area (Page::withAnotherField), and whether it has the keyboard focus in its
    // page.
    QString otherFieldText() const;
    bool otherFieldFocused() const;

    // The editors' document on disk (empty for the browsers); the Tk text and the GTK 4 entry load it, and
    // write what they show to `shownPath()` ten times a second.
    QString documentPath() const { return isBrowser() ? QString() : folder_.filePath(documentName()); }

private:
    QString documentName() const;
    QString shownPath() const { return folder_.filePath(QStringLiteral("shown.txt")); }
    bool writesWhatItShows() const { return editor_ == Editor::tkText || editor_ == Editor::gtk4Entry; }
    // The browsers' title: its text area (0), its selection (1), the other text area (2) or the focused
    // element's name (3).
    QString titlePart(int index) const;
    void writePage(const QString& text, Page page) const;
    void writeFirefoxProfile() const;

    Editor editor_;
    QTemporaryDir folder_;
    QProcess process_;
};

// A terminal running a program that reads raw keys: every byte that reaches it is appended to a file, and
// every SIGINT the terminal sends it is counted in another. `accessible` false keeps a GTK terminal off the
// accessibility bus.
class RecordingTerminal {
public:
    explicit RecordingTerminal(Terminal terminal, bool accessible = true);
    ~RecordingTerminal();
    RecordingTerminal(const RecordingTerminal&) = delete;
    RecordingTerminal& operator=(const RecordingTerminal&) = delete;

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    StartedProgram started() const { return {process_.processId(), process_.processId()}; }
    // True once the program runs and reads keys.
    bool ready() const;
    // The bytes that reached the program so far.
    QByteArray received() const;
    // How many SIGINTs the program got.
    int interrupts() const;

private:
    QString path(const char* name) const { return folder_.filePath(QLatin1String(name)); }

    QTemporaryDir folder_;
    QProcess process_;
};

}  // namespace pelm::testing
