// Dictation into the applications people use, from the distribution's packages (RealApplications.h): the
// built `pelm` with its fake gateway, speech on the virtual microphone, keys through XTEST, under openbox
// as on a desktop. What is checked is what belongs to the user around the text: the clipboard they copied
// (never pasted by us, never lost, never the dictated text for another application), the keys they hold,
// the program running in their terminal, the window they left.

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gmock/gmock.h>

#include "acceptance/PelmProgram.h"
#include "acceptance/RealApplications.h"
#include "network/FakeGatewayProcess.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/SoundServer.h"
#include "support/StartedPrograms.h"
#include "support/WindowManager.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::Editor;
using testing::FakeGatewayProcess;
using testing::Page;
using testing::RealEditor;
using testing::RecordingTerminal;
using testing::runFor;
using testing::runUntil;
using testing::Terminal;
using testing::typeChord;

constexpr std::uint16_t kRightAlt = 61;  // push-to-talk
constexpr std::uint16_t kControl = 59;
constexpr std::uint16_t kShift = 56;
constexpr std::uint16_t kL = 37;  // with Control: the wand
constexpr std::uint16_t kS = 1;
constexpr std::uint16_t kX = 7;
constexpr std::uint16_t kSpace = 49;
constexpr std::uint16_t kEnd = 0x77;
constexpr std::uint16_t kLeft = 0x7B;
constexpr std::uint16_t kRight = 0x7C;
constexpr std::uint16_t kV = 9;
constexpr std::uint16_t kEscape = 0x35;
constexpr std::uint16_t kUp = 0x7E;
constexpr std::uint16_t kA = 0;

const QString kText = QStringLiteral("Hello from the fake gateway.");
const QString kDocument = QStringLiteral("alpha beta");  // no "s": a leaked Ctrl+S shows
const QString kSentinel = QStringLiteral("sentinel the user copied");

// Runs the event loop until `condition` holds; throws naming `what` when it did not within `limit`.
void waitUntil(const char* what, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    try {
        runUntil(condition, limit);
    } catch (const testing::WaitTimedOut&) {
        throw testing::WaitTimedOut(std::string("timed out waiting until ") + what);
    }
}

// Every clipboard text another application would paste while it runs, other than the user's own.
class ClipboardWatch {
public:
    ClipboardWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const QString text = QGuiApplication::clipboard()->text();
            if (text != kSentinel && !seen_.contains(text)) {
                seen_.append(text);
            }
        });
        timer_.start(40);
    }
    void stop() { timer_.stop(); }
    const QStringList& othersSeen() const { return seen_; }

private:
    QTimer timer_;
    QStringList seen_;
};

class RealApplications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
        ASSERT_TRUE(manager.running()) << "openbox did not start";
    }

    void TearDown() override {
        if (HasFailure() && pelm) {
            std::fprintf(stderr, "--- pelm's log:\n%s\n---\n", qPrintable(pelm->log()));
        }
        // The rare silent end reported from the field: a dictation's process that ended by itself.
        if (pelm && !pelm->running()) {
            ADD_FAILURE() << "pelm ended during the test";
        }
    }

    void launch(const FakeGatewayProcess& fake) {
        pelm = std::make_unique<testing::PelmProcess>(home.environment(fake.port()));
        waitUntil(
            "pelm watches the keys",
            [this] { return pelm->logContains(QStringLiteral("event tap started")) || !pelm->running(); },
            60s);
        ASSERT_TRUE(pelm->running()) << "pelm ended at start-up";
    }

    // Waits for the application's window, then brings it to the front and gives its accessibility bridge
    // a moment to report the focus (to pelm as to a screen reader).
    void bringToFront(std::int32_t pid, const std::function<bool()>& shown) {
        waitUntil("the application shows its window", shown, 90s);
        waitUntil(
            "the window is in front",
            [&] {
                if (windows.frontApplication().pid != pid) {
                    windows.requestActivation(pid);
                    runFor(300ms);
                }
                return windows.frontApplication().pid == pid;
            },
            30s);
        runFor(1500ms);
    }
    void bringToFront(const RealEditor& editor) {
        // Its window may belong to a process the one started launched: known once it shows.
        waitUntil(
            "the editor shows its window", [&editor] { return editor.window() != 0; }, 90s);
        bringToFront(editor.pid(), [] { return true; });
    }

    // The caret at the end of the document; the last word selected when `selectLastWord`. A browser's page
    // shows its selection, and takes keys only once it has settled after gaining the focus: the keys go
    // again until it shows what they select.
    void placeCaret(const RealEditor& editor, bool selectLastWord) {
        const auto placeIt = [&] {
            typeChord(keyboard, {kControl}, kEnd);
            if (selectLastWord) {
                typeChord(keyboard, {kControl, kShift}, kLeft);
            }
            runFor(500ms);
        };
        placeIt();
        if (!editor.isBrowser()) {
            return;
        }
        const QString selected = selectLastWord ? QStringLiteral("beta") : QString();
        for (int attempt = 0; attempt < 10 && editor.selectedText() != selected; ++attempt) {
            placeIt();
        }
        if (editor.selectedText() != selected) {
            throw testing::WaitTimedOut("the page shows no selection of \"" + selected.toStdString() +
                                        "\" but \"" + editor.selectedText().toStdString() + '"');
        }
    }

    static void userCopies() {
        QGuiApplication::clipboard()->setText(kSentinel);
        waitUntil(
            "the user's words are on the clipboard",
            [] { return QGuiApplication::clipboard()->ownsClipboard(); }, 10s);
    }

    qsizetype dictationsStarted() const { return pelm->log().count(QStringLiteral("session input device")); }

    void pressPushToTalk(std::initializer_list<std::uint16_t> keys = {kRightAlt}) {
        const qsizetype startsBefore = dictationsStarted();
        for (const std::uint16_t key : keys) {
            keyboard.press(key);
            keyboard.sync();
            runFor(80ms);  // a person's keys come apart
        }
        waitUntil(
            "the dictation records", [&] { return dictationsStarted() > startsBefore; }, 30s);
    }

    // Holds push-to-talk while speech plays into the session's microphone, then lets go.
    void dictate() {
        pressPushToTalk();
        speak();
        keyboard.release(kRightAlt);
        keyboard.sync();
    }

    void speak() {
        const QString path = folder.filePath(QStringLiteral("speech.wav"));
        if (!QFileInfo::exists(path)) {
            testing::runTool(QStringLiteral("espeak-ng"),
                             {QStringLiteral("-w"), path, QStringLiteral("hello from the desktop test")});
        }
        testing::runTool(QStringLiteral("paplay"),
                         {QStringLiteral("--device=") + qEnvironmentVariable("PELM_TEST_MIC_SINK"), path});
    }

    void waitForHistory(qsizetype count) {
        waitUntil(
            "the history holds the dictation", [&] { return home.historyTexts().size() >= count; }, 60s);
    }

    // Holds the wand's keys until the gateway has the dictation's start, then lets go; that call's record
    // once it ended.
    QJsonObject holdWand(const FakeGatewayProcess& fake) {
        const qsizetype call = fake.calls().size();
        keyboard.press(kControl);
        runFor(80ms);
        keyboard.press(kL);
        keyboard.sync();
        waitUntil(
            "the wand's dictation reaches the gateway",
            [&] {
                const QJsonArray calls = fake.calls();
                return calls.size() > call && calls[call].toObject()[QStringLiteral("started")].toBool();
            },
            30s);
        speak();
        keyboard.release(kL);
        keyboard.release(kControl);
        keyboard.sync();
        waitUntil(
            "the wand's call ends",
            [&] { return fake.calls()[call].toObject()[QStringLiteral("ended")].toBool(); }, 30s);
        return fake.calls()[call].toObject();
    }

    // Waits until the clipboard holds the user's words again; what it held otherwise.
    static std::optional<std::string> clipboardOtherThanTheUsersAfter(std::chrono::milliseconds limit) {
        try {
            runUntil([] { return QGuiApplication::clipboard()->text() == kSentinel; }, limit);
            return std::nullopt;
        } catch (const testing::WaitTimedOut&) {
            return QGuiApplication::clipboard()->text().toStdString();
        }
    }

    testing::WindowManager manager;
    testing::DesktopKeyboard keyboard;
    testing::PelmHome home;
    QTemporaryDir folder;
    std::unique_ptr<testing::PelmProcess> pelm;
    X11DesktopWindows windows;
};

// `document` with the dictated text at its end (a space between them allowed), or over its last word.
QRegularExpression documentWithTheText(bool overTheLastWord) {
    const QString before = overTheLastWord ? QStringLiteral("alpha ") : kDocument + QStringLiteral(" ?");
    return QRegularExpression(QStringLiteral("^") + before + QRegularExpression::escape(kText) +
                              QStringLiteral("$"));
}

// ---- Editors and browsers ----

struct EditorCase {
    const char* name;
    Editor editor;
    Page page = Page::plain;
};

void PrintTo(const EditorCase& editorCase, std::ostream* out) {
    *out << editorCase.name;
}

const EditorCase kEditors[] = {
    {"chromium", Editor::chromium},
    {"chromiumWithRendererAccessibility", Editor::chromiumWithRendererAccessibility},
    {"firefox", Editor::firefox},
    {"mousepad", Editor::mousepad},
    {"kwrite", Editor::kwrite},
    {"writer", Editor::writer},
};
const EditorCase kFirefoxBusyPage{"firefoxBusyPage", Editor::firefox, Page::busyAfterAKey};

std::string caseName(const ::testing::TestParamInfo<EditorCase>& info) {
    return info.param.name;
}

class IntoAnEditor : public RealApplications, public ::testing::WithParamInterface<EditorCase> {};

// A push-to-talk dictation at the caret, and one over a selected word: the text arrives once, whole; no
// other application ever gets anything but the user's clipboard, during the dictation or after it, and
// the user's old clipboard is never pasted into the document.
TEST_P(IntoAnEditor, TheTextArrivesOnceAndTheUsersClipboardStaysTheirs) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    for (const bool overTheLastWord : {false, true}) {
        SCOPED_TRACE(overTheLastWord ? "over the selected last word" : "at the caret");
        const RealEditor editor(GetParam().editor, kDocument, GetParam().page);
        bringToFront(editor);
        placeCaret(editor, overTheLastWord);
        userCopies();

        ClipboardWatch watch;
        const qsizetype history = home.historyTexts().size();
        dictate();
        waitForHistory(history + 1);
        if (editor.isBrowser()) {
            try {
                runUntil([&] { return editor.contents(keyboard).contains(kText); }, 20s);
            } catch (const testing::WaitTimedOut&) {
            }
        }
        // Long enough for a late second paste of a target that was busy.
        runFor(6s);
        const std::optional<std::string> clipboard = clipboardOtherThanTheUsersAfter(3s);
        watch.stop();
        EXPECT_EQ(clipboard, std::nullopt) << "the user's clipboard did not come back";
        EXPECT_THAT(watch.othersSeen(), ::testing::IsEmpty())
            << "another application would have pasted: "
            << watch.othersSeen().join(QStringLiteral(" | ")).toStdString();
        const QString contents = editor.contents(keyboard);
        EXPECT_THAT(contents.toStdString(),
                    ::testing::MatchesRegex(documentWithTheText(overTheLastWord).pattern().toStdString()));
        EXPECT_FALSE(contents.contains(kSentinel)) << "the user's old clipboard was pasted";
    }
}

INSTANTIATE_TEST_SUITE_P(PackagedApplications, IntoAnEditor,
                         ::testing::Values(kEditors[0], kEditors[1], kEditors[2], kFirefoxBusyPage,
                                           kEditors[3], kEditors[4], kEditors[5]),
                         caseName);

// An editor whose Ctrl+V is a command of its own gets no Ctrl+V: gvim in insert mode would take the text's
// digits for a character's code ("12 apples" as "\x0c apples"), Emacs would scroll a page down and put the
// text there. The text arrives exactly at the caret, once, and the user's clipboard is never taken.
class IntoAnEditorWhoseCtrlVIsACommand : public RealApplications,
                                         public ::testing::WithParamInterface<EditorCase> {};

TEST_P(IntoAnEditorWhoseCtrlVIsACommand, GetsTheTextExactlyAtTheCaret) {
    const QString dictated = QStringLiteral("12 apples");
    FakeGatewayProcess fake(dictated);
    launch(fake);
    QStringList lines;
    for (int line = 1; line <= 200; ++line) {
        lines.append(QStringLiteral("line %1").arg(line));
    }
    const QString document = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const RealEditor editor(GetParam().editor, document);
    bringToFront(editor);
    userCopies();
    ClipboardWatch watch;
    const qsizetype history = home.historyTexts().size();
    dictate();
    waitForHistory(history + 1);
    waitUntil(
        "the text arrives", [&] { return editor.contents(keyboard) != document; }, 30s);
    runFor(2s);
    watch.stop();
    EXPECT_THAT(watch.othersSeen(), ::testing::IsEmpty()) << "the clipboard was taken";
    QStringList expected = lines;
    expected[0] = QStringLiteral("line 1 ?") + QRegularExpression::escape(dictated);
    EXPECT_THAT(editor.contents(keyboard).toStdString(),
                ::testing::MatchesRegex(expected.join(QStringLiteral("\n")).toStdString() + "\n"));
}

INSTANTIATE_TEST_SUITE_P(PackagedApplications, IntoAnEditorWhoseCtrlVIsACommand,
                         ::testing::Values(EditorCase{"gvim", Editor::gvim},
                                           EditorCase{"emacs", Editor::emacs}),
                         caseName);

// The user's own paste in the application they just dictated into, a second and five seconds after the
// text arrived, is what they copied: after a paste the application took, and after one it did not take in
// time (it stood still at the paste for 1.5 s) and ran late. The text is there once each time.
class UsersPaste : public RealApplications {
protected:
    static constexpr std::chrono::milliseconds stoppedAtThePaste{1500};

    // Dictates into `application`; `stopFor` (when non-zero) stops it as the paste comes, for that long.
    // Returns once the text is on its way: the paste offered (or, where `mayBeTyped`, the text in the
    // history: typed), or the application going on.
    void dictateWhile(const testing::StartedProgram& application, std::chrono::milliseconds stopFor,
                      bool mayBeTyped = false) {
        const qsizetype history = home.historyTexts().size();
        pressPushToTalk();
        speak();
        std::optional<testing::StoppedProgram> stopped;
        if (stopFor > 0ms) {
            stopped.emplace(application, 120s);
        }
        keyboard.release(kRightAlt);
        keyboard.sync();
        waitUntil(
            "pelm takes the clipboard",
            [&] {
                return !QGuiApplication::clipboard()->ownsClipboard() ||
                       (mayBeTyped && home.historyTexts().size() > history);
            },
            60s);
        if (stopped) {
            runFor(stopFor);
            stopped->resume();
        }
        waitForHistory(history + 1);
    }

    // Once `arrived`, the user presses the application's paste key (Ctrl+`modifiers`+V) `after` a while.
    void userPastes(const std::function<bool()>& arrived, std::chrono::milliseconds after,
                    std::initializer_list<std::uint16_t> modifiers = {kControl}) {
        waitUntil("the text arrives", arrived, 30s);
        runFor(after);
        typeChord(keyboard, modifiers, kV);
        runFor(500ms);
    }
};

class UsersPasteAfterADictation : public UsersPaste, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(UsersPasteAfterADictation, IsWhatTheyCopied) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(GetParam().editor, kDocument, GetParam().page);
    bringToFront(editor);
    int dictations = 0;
    for (const auto stopFor : {0ms, stoppedAtThePaste}) {
        SCOPED_TRACE(stopFor > 0ms ? "after a paste it ran late" : "after a paste it took");
        placeCaret(editor, false);
        userCopies();
        // Writer tells the accessibility bus of its paragraph's focus only now and then: where it tells of
        // none, nothing says that its Ctrl+V pastes, and the text is typed.
        dictateWhile(editor.started(), stopFor, GetParam().editor == Editor::writer);
        ++dictations;
        // A browser's page shows its text without a key; an editor's document is read with keys that take
        // the clipboard: there the text counts as arrived once the paste, or the typing, is surely done.
        bool waited = false;
        const auto arrived = [&] {
            if (editor.isBrowser()) {
                return editor.contents(keyboard).contains(kText);
            }
            if (!waited) {
                runFor(1s);
                waited = true;
            }
            return true;
        };
        userPastes(arrived, 1s);
        userPastes(arrived, 5s);
        runFor(1s);
        const QString contents = editor.contents(keyboard);
        EXPECT_EQ(contents.count(kText), dictations) << contents.toStdString();
        EXPECT_EQ(contents.count(kSentinel), 2 * dictations) << contents.toStdString();
    }
}

TEST_F(UsersPaste, InXfce4TerminalAfterADictationIsWhatTheyCopied) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RecordingTerminal terminal(Terminal::xfce4Terminal);
    bringToFront(terminal.pid(), [&terminal] { return terminal.ready(); });
    int dictations = 0;
    for (const auto stopFor : {0ms, stoppedAtThePaste}) {
        SCOPED_TRACE(stopFor > 0ms ? "after a paste it ran late" : "after a paste it took");
        userCopies();
        dictateWhile(terminal.started(), stopFor);
        ++dictations;
        const auto arrived = [&] {
            return QString::fromUtf8(terminal.received()).count(kText) >= dictations;
        };
        userPastes(arrived, 1s, {kControl, kShift});
        userPastes(arrived, 5s, {kControl, kShift});
        runFor(1s);
        const QString received = QString::fromUtf8(terminal.received());
        EXPECT_EQ(received.count(kText), dictations) << received.toStdString();
        EXPECT_EQ(received.count(kSentinel), 2 * dictations) << received.toStdString();
    }
}

// Chromium's browser process keeps the text it read until the clipboard's owner changes.
INSTANTIATE_TEST_SUITE_P(PackagedApplications, UsersPasteAfterADictation, ::testing::ValuesIn(kEditors),
                         caseName);

// A page that the paste's key makes busy for 2 s. Firefox on the accessibility bus (as on a screen reader's
// desktop): the paste goes unfetched, and Firefox's own process would answer an insertion over the
// accessibility bus while the page never gets it. Chromium: its browser process reads the clipboard as the
// paste's key comes, and the page runs its paste when its script ends. The text arrives in the page once
// all the same, and the user's old clipboard never.
class ABusyPage : public RealApplications, public ::testing::WithParamInterface<Editor> {};

TEST_P(ABusyPage, GetsTheTextOnce) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(GetParam(), kDocument, Page::busyAfterAKey);
    bringToFront(editor);
    placeCaret(editor, false);
    userCopies();
    // The keys that placed the caret made the page busy, and it takes the next keys at once for a while:
    // the paste's key is to find it idle.
    runFor(5s);

    const qsizetype history = home.historyTexts().size();
    dictate();
    waitForHistory(history + 1);
    try {
        runUntil([&] { return editor.contents(keyboard).contains(kText); }, 20s);
    } catch (const testing::WaitTimedOut&) {
    }
    // Long enough for a late second delivery.
    runFor(6s);
    const QString contents = editor.contents(keyboard);
    EXPECT_THAT(contents.toStdString(),
                ::testing::MatchesRegex(documentWithTheText(false).pattern().toStdString()));
    EXPECT_FALSE(contents.contains(kSentinel)) << "the user's old clipboard was pasted";
}

INSTANTIATE_TEST_SUITE_P(Browsers, ABusyPage,
                         ::testing::Values(Editor::firefoxWithAccessibility, Editor::chromium),
                         [](const auto& info) {
                             return std::string(info.param == Editor::chromium ? "chromium"
                                                                               : "firefoxOnTheBus");
                         });

// The wand over a selected word: the word is the gateway's context, the answer replaces it, and the user's
// clipboard is theirs again afterwards.
class WandInAnEditor : public IntoAnEditor {};

TEST_P(WandInAnEditor, TheWandSendsTheSelectedWordAndItsAnswerReplacesIt) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(GetParam().editor, kDocument, GetParam().page);
    bringToFront(editor);
    placeCaret(editor, true);
    userCopies();

    const QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().trimmed(), QStringLiteral("beta"));
    waitForHistory(1);
    runFor(4s);
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard did not come back";
    EXPECT_THAT(editor.contents(keyboard).toStdString(),
                ::testing::MatchesRegex(documentWithTheText(true).pattern().toStdString()));
}

INSTANTIATE_TEST_SUITE_P(PackagedApplications, WandInAnEditor, ::testing::ValuesIn(kEditors), caseName);

// The wand with nothing selected: a word was selected, then End (alone, or followed by Escape) or a click
// into another field ended that selection, while the application still holds the desktop's selection
// (browsers and toolkits keep it). The instruction goes without a context, and its answer arrives at the
// caret. A browser off the accessibility bus shows nothing of what a click did, which keeps the selection
// as often as it ends it (a toolbar's button, the scroll bar): its answer replaces nothing there, and stays
// in the history, which the user is told.
enum class Ending { end, endThenEscape, click };

struct EndedSelectionCase {
    const char* name;
    Editor editor;
    Ending ending;
    // Off the accessibility bus a browser may or may not take the desktop's selection anew as the click
    // lands in the other field, the more so on a loaded machine: the answer then arrives at the caret
    // there, or stays in the history, which the user is told. Never does it replace the ended selection.
    bool answerMayStayInHistory = false;
};

void PrintTo(const EndedSelectionCase& endedCase, std::ostream* out) {
    *out << endedCase.name;
}

class WandAfterTheSelectionEnded : public RealApplications,
                                   public ::testing::WithParamInterface<EndedSelectionCase> {};

TEST_P(WandAfterTheSelectionEnded, SendsNoContextAndItsAnswerArrivesAtTheCaret) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const bool byClick = GetParam().ending == Ending::click;
    const bool intoAnotherField =
        byClick && GetParam().editor != Editor::mousepad && GetParam().editor != Editor::kwrite;
    const RealEditor editor(GetParam().editor, kDocument,
                            intoAnotherField ? Page::withAnotherField : Page::plain);
    bringToFront(editor);
    placeCaret(editor, true);
    if (byClick) {
        // The other field fills the lower part of the page; an editor's document goes on below its one
        // line, where a click puts the caret at that line's end.
        const QRect window = testing::x11::screenRect(editor.window());
        keyboard.click(window.left() + window.width() * 4 / 5, window.top() + window.height() * 17 / 20);
    } else {
        typeChord(keyboard, {}, kEnd);
        if (GetParam().ending == Ending::endThenEscape) {
            runFor(200ms);
            typeChord(keyboard, {}, kEscape);
        }
    }
    keyboard.sync();
    if (editor.isBrowser()) {
        waitUntil(
            "the selection ended",
            [&] { return intoAnotherField ? editor.otherFieldFocused() : editor.selectedText().isEmpty(); },
            10s);
    } else {
        runFor(500ms);  // the editor has nothing to ask: its keys and clicks are taken in order before the
                        // wand's
    }
    userCopies();

    const QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString(), QString()) << "the ended selection was sent";
    waitForHistory(1);
    if (GetParam().answerMayStayInHistory) {
        const QString keptOnly = QStringLiteral("wand answer kept in the history only");
        EXPECT_NO_THROW(waitUntil(
            "the answer arrives in the other field or is kept in the history",
            [&] { return pelm->logContains(keptOnly) || editor.otherFieldText() == kText; }, 20s));
        const bool keptInTheHistory = pelm->logContains(keptOnly);
        EXPECT_EQ(home.historyTexts().value(0), kText);
        EXPECT_EQ(editor.otherFieldText(), keptInTheHistory ? QString() : kText);
    } else if (intoAnotherField) {
        EXPECT_NO_THROW(waitUntil(
            "the answer arrives in the other field", [&] { return editor.otherFieldText() == kText; }, 20s));
        EXPECT_EQ(editor.contents(keyboard), kDocument);
    } else {
        if (editor.isBrowser()) {
            try {
                runUntil([&] { return editor.contents(keyboard).contains(kText); }, 20s);
            } catch (const testing::WaitTimedOut&) {
            }
        } else {
            runFor(4s);
        }
    }
    // Before an editor's contents are copied to be read.
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard did not come back";
    if (GetParam().answerMayStayInHistory) {
        EXPECT_EQ(editor.contents(keyboard), kDocument);
    } else if (!intoAnotherField) {
        EXPECT_THAT(editor.contents(keyboard).toStdString(),
                    ::testing::MatchesRegex(documentWithTheText(false).pattern().toStdString()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PackagedApplications, WandAfterTheSelectionEnded,
    ::testing::Values(EndedSelectionCase{"chromiumEnd", Editor::chromium, Ending::end},
                      EndedSelectionCase{"chromiumEndThenEscape", Editor::chromium, Ending::endThenEscape},
                      EndedSelectionCase{"chromiumClick", Editor::chromium, Ending::click, true},
                      EndedSelectionCase{"firefoxEnd", Editor::firefox, Ending::end},
                      EndedSelectionCase{"firefoxEndThenEscape", Editor::firefox, Ending::endThenEscape},
                      EndedSelectionCase{"firefoxClick", Editor::firefox, Ending::click, true},
                      EndedSelectionCase{"kwriteEnd", Editor::kwrite, Ending::end},
                      EndedSelectionCase{"kwriteEndThenEscape", Editor::kwrite, Ending::endThenEscape},
                      EndedSelectionCase{"kwriteClick", Editor::kwrite, Ending::click},
                      EndedSelectionCase{"mousepadEnd", Editor::mousepad, Ending::end},
                      EndedSelectionCase{"mousepadClick", Editor::mousepad, Ending::click},
                      EndedSelectionCase{"tkTextEnd", Editor::tkText, Ending::end},
                      EndedSelectionCase{"tkTextEndThenEscape", Editor::tkText, Ending::endThenEscape}),
    [](const auto& info) { return std::string(info.param.name); });

// A click on a page's button that takes no focus (a rich-text editor's Bold) keeps the text area's
// selection shown: the wand's answer, made without it off the accessibility bus, never replaces it, the
// user's clipboard stays theirs, and the answer is in the history, which the user is told. A browser that
// takes the desktop's selection anew at the click (Firefox, now and then on a loaded machine) shows what is
// selected: then the wand reads it, and its answer replaces exactly that.
class WandAfterAClickThatKeptTheSelection : public RealApplications,
                                            public ::testing::WithParamInterface<Editor> {};

TEST_P(WandAfterAClickThatKeptTheSelection, NeverReplacesIt) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(GetParam(), kDocument, Page::withAToolbarButton);
    bringToFront(editor);
    placeCaret(editor, true);
    const QRect window = testing::x11::screenRect(editor.window());
    keyboard.click(window.left() + window.width() * 4 / 5, window.top() + window.height() * 17 / 20);
    keyboard.sync();
    runFor(1s);
    ASSERT_EQ(editor.selectedText(), QStringLiteral("beta")) << "the button's click ended the selection";
    userCopies();

    const QJsonObject call = holdWand(fake);
    waitForHistory(1);
    runFor(4s);
    EXPECT_EQ(home.historyTexts().value(0), kText);
    const QString context = call[QStringLiteral("wandContext")].toString();
    if (context.isEmpty()) {
        EXPECT_TRUE(pelm->logContains(QStringLiteral("wand answer kept in the history only")));
    } else {
        EXPECT_EQ(context, QStringLiteral("beta")) << "a selection the browser does not show was sent";
    }
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard was lost";
    if (context.isEmpty()) {
        EXPECT_EQ(editor.contents(keyboard), kDocument) << "a selection the wand did not read was replaced";
        EXPECT_EQ(editor.selectedText(), QStringLiteral("beta"));
    } else {
        EXPECT_THAT(editor.contents(keyboard).toStdString(),
                    ::testing::MatchesRegex(documentWithTheText(true).pattern().toStdString()));
    }
}

INSTANTIATE_TEST_SUITE_P(PackagedApplications, WandAfterAClickThatKeptTheSelection,
                         ::testing::Values(Editor::chromium, Editor::firefox),
                         [](const auto& info) { return editorName(info.param); });

// A Tk text, off the accessibility bus, holds its selection as the desktop's and does not tell the moment
// it took it: the X server's record of that moment does. The selected word is the wand's context, the
// user's clipboard is theirs again, and the answer arrives (Tk's paste inserts at the caret on X11, and
// leaves its selection).
TEST_F(RealApplications, TheWandSendsATkTextsSelection) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(Editor::tkText, kDocument);
    bringToFront(editor);
    placeCaret(editor, true);
    waitUntil(
        "Tk selects with the keys",
        [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("beta"); },
        10s);
    userCopies();

    const QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString(), QStringLiteral("beta"));
    waitForHistory(1);
    EXPECT_NO_THROW(waitUntil(
        "the answer arrives", [&] { return editor.contents(keyboard).contains(kText); }, 20s));
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard did not come back";
}

// Writer's selection made with the keyboard: it takes the desktop's selection at the first Shift+Right
// and keeps that moment while the selection grows. The selection is the wand's context, and the answer
// replaces it; on wands after Pelm has worked with Writer (a dictation first), which the accessibility bus
// no longer answers there, twice.
TEST_F(RealApplications, TheWandSendsWritersKeyboardSelectionAndReplacesIt) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(Editor::writer, kDocument);
    bringToFront(editor);
    placeCaret(editor, false);
    dictate();
    waitForHistory(1);
    runFor(4s);
    QString document = editor.contents(keyboard);
    ASSERT_TRUE(document.endsWith(kText)) << "the dictation did not arrive: " << document.toStdString();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "the first wand" : "the second wand");
        typeChord(keyboard, {kControl}, kEnd);
        for (int key = 0; key < 4; ++key) {
            typeChord(keyboard, {}, kLeft);
        }
        for (int key = 0; key < 4; ++key) {
            typeChord(keyboard, {kShift}, kRight);
        }
        // Writer shows the four characters selected, and holds them as the desktop's selection.
        waitUntil(
            "Writer selects with the keys",
            [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == document.right(4); },
            20s);
        userCopies();

        const QJsonObject call = holdWand(fake);
        EXPECT_EQ(call[QStringLiteral("wandContext")].toString(), document.right(4));
        waitForHistory(round + 1);
        runFor(4s);
        EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt)
            << "the user's clipboard did not come back";
        const QString contents = editor.contents(keyboard);
        EXPECT_EQ(contents, document.chopped(4) + kText);
        document = contents;
    }
}

// A GTK 4 entry: the selected word is the wand's context and its answer replaces it; once End and Escape
// ended the selection, nothing is sent. (The entry takes a paste that the clipboard's owner does not see
// fetched, and the answer then comes twice: here only where it goes is checked.)
TEST_F(RealApplications, TheWandInAGtk4EntrySendsWhatItShowsSelected) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(Editor::gtk4Entry, kDocument);
    bringToFront(editor);
    placeCaret(editor, true);
    userCopies();

    QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString(), QStringLiteral("beta"));
    waitForHistory(1);
    EXPECT_NO_THROW(waitUntil(
        "the answer arrives", [&] { return editor.contents(keyboard).contains(kText); }, 20s));
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard did not come back";
    EXPECT_TRUE(editor.contents(keyboard).startsWith(QStringLiteral("alpha ") + kText))
        << editor.contents(keyboard).toStdString();

    typeChord(keyboard, {}, kEnd);
    runFor(200ms);
    typeChord(keyboard, {}, kEscape);
    runFor(500ms);
    const qsizetype before = editor.contents(keyboard).count(kText);
    call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString(), QString()) << "the ended selection was sent";
    waitForHistory(2);
    EXPECT_NO_THROW(waitUntil(
        "the answer arrives at the caret", [&] { return editor.contents(keyboard).count(kText) > before; },
        20s));
    EXPECT_TRUE(editor.contents(keyboard).startsWith(QStringLiteral("alpha ") + kText));
}

// Writer's selection over two paragraphs, made with Shift+Up from the end of the second (the caret's
// paragraph holds none of it) or with Ctrl+A: the accessibility bus tells only the focused paragraph's part,
// the desktop's selection holds it whole. The whole is the wand's context, and the answer replaces it.
class WandOverWritersParagraphs : public RealApplications, public ::testing::WithParamInterface<bool> {};

TEST_P(WandOverWritersParagraphs, SendsTheWholeSelectionAndReplacesIt) {
    const bool selectAll = GetParam();
    FakeGatewayProcess fake(kText);
    launch(fake);
    const QString document = QStringLiteral("alpha beta\ngamma delta");
    const RealEditor editor(Editor::writer, document);
    bringToFront(editor);
    typeChord(keyboard, {kControl}, kEnd);
    runFor(500ms);
    if (selectAll) {
        typeChord(keyboard, {kControl}, kA);
    } else {
        typeChord(keyboard, {kShift}, kUp);
    }
    const QString selected = selectAll ? document : QStringLiteral("gamma delta");
    waitUntil(
        "Writer holds the selection",
        [&] { return QGuiApplication::clipboard()->text(QClipboard::Selection).trimmed() == selected; }, 20s);
    userCopies();

    const QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().trimmed(), selected);
    waitForHistory(1);
    runFor(4s);
    EXPECT_EQ(clipboardOtherThanTheUsersAfter(5s), std::nullopt) << "the user's clipboard did not come back";
    EXPECT_EQ(editor.contents(keyboard), selectAll ? kText : QStringLiteral("alpha beta") + kText);
}

INSTANTIATE_TEST_SUITE_P(PackagedApplications, WandOverWritersParagraphs, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "controlA" : "shiftUp"); });

// ---- Keys the user holds ----

// The user's Ctrl+S, pressed while the text is pasted, saves the document and types nothing.
TEST_F(RealApplications, TheUsersCtrlSDuringAPasteSavesAndTypesNothing) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(Editor::mousepad, kDocument);
    bringToFront(editor);
    placeCaret(editor, false);
    // A change, so that there is something to save.
    keyboard.tap(kSpace);
    keyboard.sync();
    userCopies();
    const QDateTime savedBefore = QFileInfo(editor.documentPath()).lastModified();

    dictate();
    keyboard.press(kControl);
    keyboard.sync();
    // The text is there to be pasted while Ctrl is held.
    waitForHistory(1);
    runFor(300ms);
    keyboard.tap(kS);
    runFor(80ms);
    keyboard.release(kControl);
    keyboard.sync();
    waitForHistory(1);
    runFor(4s);

    EXPECT_NE(QFileInfo(editor.documentPath()).lastModified(), savedBefore) << "Ctrl+S did not save";
    const QString contents = editor.contents(keyboard);
    EXPECT_FALSE(contents.contains(QLatin1Char('s'))) << contents.toStdString();
    EXPECT_EQ(contents.count(kText), 1) << contents.toStdString();
}

// Push-to-talk pressed together with another key (a person's keys 80 ms apart) while the text before it is
// pasted: the new dictation records until the user lets go, and both texts arrive whole.
struct SecondPressCase {
    const char* name;
    Editor editor;
    std::vector<std::uint16_t> keys;  // in the order pressed
};

void PrintTo(const SecondPressCase& secondPress, std::ostream* out) {
    *out << secondPress.name;
}

class SecondPushToTalkPressDuringAPaste : public RealApplications,
                                          public ::testing::WithParamInterface<SecondPressCase> {};

TEST_P(SecondPushToTalkPressDuringAPaste, RecordsUntilItsRelease) {
    FakeGatewayProcess fake(kText, 600ms);  // the first text comes while the second press is held
    launch(fake);
    const RealEditor editor(GetParam().editor, kDocument);
    bringToFront(editor);
    placeCaret(editor, false);

    dictate();
    runFor(150ms);
    const qsizetype startsBefore = dictationsStarted();
    for (const std::uint16_t key : GetParam().keys) {
        keyboard.press(key);
        keyboard.sync();
        runFor(80ms);
    }
    waitUntil(
        "the second dictation records", [&] { return dictationsStarted() > startsBefore; }, 30s);
    const auto secondStopped = [&] {
        const QJsonArray calls = fake.calls();
        return calls.size() >= 2 && calls[1].toObject()[QStringLiteral("stopped")].toBool();
    };
    try {
        runUntil(secondStopped, 3s);
        ADD_FAILURE() << "the second dictation was cut while its key was held";
    } catch (const testing::WaitTimedOut&) {
    }
    for (auto key = GetParam().keys.rbegin(); key != GetParam().keys.rend(); ++key) {
        keyboard.release(*key);
    }
    keyboard.sync();
    waitForHistory(2);
    runFor(3s);
    // A text that could not wait for the keys is left on the clipboard for the user (nothing was copied
    // before): each arrives one way or the other.
    const bool leftOnTheClipboard = QGuiApplication::clipboard()->text() == kText;
    const qsizetype inTheField = editor.contents(keyboard).count(kText);
    EXPECT_GE(inTheField, 1);
    EXPECT_EQ(inTheField + (leftOnTheClipboard ? 1 : 0), 2);
}

INSTANTIATE_TEST_SUITE_P(
    WithAnotherKey, SecondPushToTalkPressDuringAPaste,
    ::testing::Values(
        SecondPressCase{"ctrlThenPushToTalkIntoChromium", Editor::chromium, {kControl, kRightAlt}},
        SecondPressCase{"pushToTalkThenCtrlIntoChromium", Editor::chromium, {kRightAlt, kControl}},
        SecondPressCase{"pushToTalkThenXIntoChromium", Editor::chromium, {kRightAlt, kX}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Terminals ----

// A short wand press (the shells' Ctrl+L) in a terminal running a program: nothing reaches the program
// but what the user typed: no interrupt, no control character of ours.
struct TerminalCase {
    const char* name;
    Terminal terminal;
    bool accessible;
};

void PrintTo(const TerminalCase& terminalCase, std::ostream* out) {
    *out << terminalCase.name;
}

class ShortWandPressInATerminal : public RealApplications,
                                  public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(ShortWandPressInATerminal, SendsTheProgramNoInterruptAndNoControlCharacter) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RecordingTerminal terminal(GetParam().terminal, GetParam().accessible);
    bringToFront(terminal.pid(), [&terminal] { return terminal.ready(); });

    for (const auto held : {100ms, 200ms, 300ms}) {
        keyboard.press(kControl);
        keyboard.press(kL);
        keyboard.sync();
        runFor(held);
        keyboard.release(kL);
        keyboard.release(kControl);
        keyboard.sync();
        runFor(1500ms);
    }
    runFor(2s);
    EXPECT_EQ(terminal.interrupts(), 0) << "the program got SIGINT";
    const QByteArray received = terminal.received();
    EXPECT_FALSE(received.contains('\x03')) << "Ctrl+C reached the program";
    EXPECT_FALSE(received.contains('\x16')) << "Ctrl+V reached the program";
}

INSTANTIATE_TEST_SUITE_P(Terminals, ShortWandPressInATerminal,
                         ::testing::Values(TerminalCase{"xterm", Terminal::xterm, true},
                                           TerminalCase{"xfce4TerminalOffTheBus", Terminal::xfce4Terminal,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The focus ----

// A click on the empty desktop leaves no application in front: the text goes into none (the editor left
// behind keeps its document) and is left on the clipboard.
TEST_F(RealApplications, WithTheDesktopFocusedTheTextGoesIntoNoApplication) {
    FakeGatewayProcess fake(kText);
    launch(fake);
    const RealEditor editor(Editor::mousepad, kDocument);
    bringToFront(editor);
    placeCaret(editor, false);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    keyboard.click(screen.right() - 5, screen.bottom() - 5);
    waitUntil(
        "no application is in front", [&] { return windows.frontApplication().pid != editor.pid(); }, 10s);
    runFor(1s);
    dictate();
    waitForHistory(1);
    runFor(3s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kText) << "the text is not left on the clipboard";
    bringToFront(editor);
    EXPECT_EQ(editor.contents(keyboard), kDocument);
}

}  // namespace
}  // namespace pelm
