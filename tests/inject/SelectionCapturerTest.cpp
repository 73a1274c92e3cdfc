#include <gtest/gtest.h>
#include <unistd.h>

#include "inject/InjectTestSupport.h"
#include "inject/SelectionCapturer.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

using testing::driveTask;
using testing::FakeDesktop;
using testing::targetPid;

const QString capturerCategory = QStringLiteral("com.pelm.mac.SelectionCapturer");
const ClipboardContents usersClipboard{ClipboardItem{{QStringLiteral("text/plain"), QByteArray("earlier")}}};

ClipboardContents textItems(const QString& text) {
    return {ClipboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
}

class Selection : public ::testing::Test, protected FakeDesktop {
protected:
    Selection() {
        windows.front = FrontApplication{targetPid, QStringLiteral("editor"), QStringLiteral("editor")};
        clipboard.contents = usersClipboard;
    }

    QString capture(int maxBytes = 4000) {
        const SelectionCapturer capturer(desktop(), ownWindow, lastPress, maxBytes, 300);
        return driveTask(clock, capturer.captureSelection());
    }

    // On Ctrl+C, `pid` takes the clipboard with `items` after `delay`.
    void copierAfter(Clock::Duration delay, std::int32_t pid, ClipboardContents items) {
        keys.onShortcut = [this, delay, pid, items](EditShortcut) {
            copyAlarm_ =
                clock.setAlarm(clock.now() + delay, [this, pid, items] { clipboard.copyFrom(pid, items); });
        };
    }

    LastPress lastPress;
    testing::LogCapture logs;

private:
    std::unique_ptr<Clock::Alarm> copyAlarm_;
};

TEST_F(Selection, AccessibleTextIsUsedWithoutTouchingTheClipboard) {
    accessibility.selection = SelectionProbe{SelectionProbe::Kind::text, QString(2000, QChar(0x2713))};
    EXPECT_EQ(capture(), QString(1333, QChar(0x2713)));
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(logs.contains(capturerCategory, "selection via AX text: 2000 chars"));
}

TEST_F(Selection, ConfirmedEmptyMeansCommandModeWithoutCopying) {
    accessibility.selection = SelectionProbe{SelectionProbe::Kind::confirmedEmpty, {}};
    EXPECT_EQ(capture(), "");
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(logs.contains(capturerCategory, "selection empty (AX-confirmed) → command mode"));
}

TEST_F(Selection, UnreadableRangeIsCopiedAndTheClipboardRestored) {
    accessibility.selection = SelectionProbe{SelectionProbe::Kind::rangeUnreadable, {}};
    copierAfter(40ms, targetPid, textItems("selected words"));
    EXPECT_EQ(capture(), "selected words");
    EXPECT_EQ(keys.shortcuts, std::vector{EditShortcut::copy});
    EXPECT_EQ(clipboard.contents, usersClipboard);
    EXPECT_TRUE(logs.contains(capturerCategory, "selection via clipboard (AX range>0): 14 chars"));
}

struct CopyCase {
    const char* name;
    std::optional<std::int32_t> copier;  // who takes the clipboard after Ctrl+C; none: nobody
    ClipboardContents copied;
    QString expected;
};

class CopyProbe : public Selection, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyProbe, ReturnsOnlyWhatTheTargetCopiedAndRestores) {
    const CopyCase& testCase = GetParam();
    if (testCase.copier) {
        copierAfter(20ms, *testCase.copier, testCase.copied);
    }
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(capture(), testCase.expected);
    EXPECT_EQ(clipboard.contents, usersClipboard);
    EXPECT_LE(clock.now() - start, 330ms);
    EXPECT_TRUE(
        logs.contains(capturerCategory, QStringLiteral("selection via clipboard (AX indeterminate): %1 chars")
                                            .arg(testCase.expected.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyProbe,
    ::testing::Values(
        CopyCase{"targetCopies", targetPid, textItems("chosen"), "chosen"},
        CopyCase{"targetIgnoresTheKey", std::nullopt, {}, ""},
        CopyCase{"targetCopiesAnImage", targetPid,
                 ClipboardContents{ClipboardItem{{QStringLiteral("image/png"), QByteArray("png")}}}, ""},
        // A clipboard manager puts the earlier content back: stale, never the selection.
        CopyCase{"clipboardManagerReowns", 999, textItems("earlier"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Selection, CopyIsCutAtTheByteLimit) {
    copierAfter(10ms, targetPid, textItems(QStringLiteral("aé✓")));
    EXPECT_EQ(capture(5), QStringLiteral("aé"));
    EXPECT_TRUE(logs.contains(capturerCategory, "selection via clipboard (AX indeterminate): 3 chars"));
}

TEST_F(Selection, GrabbedOrMissingKeyboardLeavesTheClipboardUntouched) {
    for (KeyboardReadiness readiness : {KeyboardReadiness::grabbed, KeyboardReadiness::unavailable}) {
        keys.readiness = readiness;
        EXPECT_EQ(capture(), "");
        EXPECT_EQ(clipboard.changes, 0u);
        EXPECT_TRUE(keys.shortcuts.empty());
    }
    EXPECT_TRUE(
        logs.contains(capturerCategory, "no copy: the keyboard stayed grabbed (a shortcut still held)"));
}

// When the accessibility interface cannot read the selection, the desktop's current selection (PRIMARY)
// stands in for it only when the application in front holds it and the presses that reached an application
// since it was taken tell it is still shown: none, or only what extends it (Shift with a caret key or a
// click). A caret move or typing after it ended it, and a click or another key after that does not bring it
// back: nothing is selected, and the wand works at the caret. A click or another key after it may have kept
// it (a toolbar's button, a scroll bar, a drag), and a selection grown from a caret after its end was
// never taken: unread, the result replaces nothing. The keyboard is grabbed throughout, as while the user
// holds the wand's keys: no copy can be made.
constexpr DesktopTime selectingPress{1000};
constexpr Press selectingClick{selectingPress, PressEffect::mayChange};

SelectedText frontSelection(const char* text, std::optional<DesktopTime> takenAt = selectingPress) {
    return SelectedText{targetPid, QString::fromUtf8(text), takenAt};
}

struct PrimaryCase {
    const char* name;
    SelectionProbe probe;
    std::optional<SelectedText> primary;
    std::vector<Press> presses;  // none: no press was ever seen
    WandSelection expected;
    const char* logLine;
};

class PrimarySelection : public Selection, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(PrimarySelection, StandsInOnlyForTheFrontApplicationsCurrentUnreadSelection) {
    const PrimaryCase& testCase = GetParam();
    keys.readiness = KeyboardReadiness::grabbed;
    accessibility.selection = testCase.probe;
    clipboard.primary = testCase.primary;
    for (const Press& press : testCase.presses) {
        lastPress.record(press.time, press.effect);
    }
    const SelectionCapturer capturer(desktop(), ownWindow, lastPress, 4000, 300);
    EXPECT_EQ(driveTask(clock, capturer.capture()), testCase.expected);
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(logs.contains(capturerCategory, QString::fromUtf8(testCase.logLine)));
}

const WandSelection nothing{};
const WandSelection unread{QString(), true};
WandSelection text(const char* text) {
    return WandSelection{QString::fromUtf8(text)};
}
constexpr Press endingPress(std::uint32_t at) {
    return Press{DesktopTime{at}, PressEffect::ends};
}
constexpr Press otherPress(std::uint32_t at) {
    return Press{DesktopTime{at}, PressEffect::mayChange};
}
constexpr Press extendingPress(std::uint32_t at) {
    return Press{DesktopTime{at}, PressEffect::extends};
}
const char* const endedLine = "PRIMARY left out (AX indeterminate): a later caret move or typing ended it";
const char* const mayBeShownLine =
    "PRIMARY left out (AX indeterminate): a later press may have kept or changed it";

INSTANTIATE_TEST_SUITE_P(
    Table, PrimarySelection,
    ::testing::Values(
        // Taken by the press that selected (the wand's own keys reach no application).
        PrimaryCase{"indeterminate",
                    {},
                    frontSelection("some words"),
                    {selectingClick},
                    text("some words"),
                    "selection via PRIMARY (AX indeterminate): 10 chars"},
        PrimaryCase{"unreadableRange",
                    {SelectionProbe::Kind::rangeUnreadable, {}},
                    frontSelection("some words"),
                    {selectingClick},
                    text("some words"),
                    "selection via PRIMARY (AX range>0): 10 chars"},
        // Taken on the release that ended a drag.
        PrimaryCase{"takenAfterTheLastPress",
                    {},
                    frontSelection("some words", DesktopTime{1200}),
                    {selectingClick},
                    text("some words"),
                    "selection via PRIMARY (AX indeterminate): 10 chars"},
        PrimaryCase{"takenAfterTheServersClockWrapped",
                    {},
                    frontSelection("some words", DesktopTime{5}),
                    {endingPress(0xfffffff0)},
                    text("some words"),
                    "selection via PRIMARY (AX indeterminate): 10 chars"},
        // A click into another field, End, or a typed key came after it: the field holds no selection any
        // more, and the wand works at the caret.
        PrimaryCase{
            "endedByALaterPress", {}, frontSelection("stale words"), {endingPress(1001)}, nothing, endedLine},
        PrimaryCase{"endedAfterTheServersClockWrapped",
                    {},
                    frontSelection("stale words", DesktopTime{0xfffffff0}),
                    {endingPress(5)},
                    nothing,
                    endedLine},
        // The accessibility interface says a range is selected: still not readable, never replaced.
        PrimaryCase{"endedWhereARangeIsSelected",
                    {SelectionProbe::Kind::rangeUnreadable, {}},
                    frontSelection("stale words"),
                    {endingPress(1001)},
                    unread,
                    "PRIMARY left out (AX range>0): a later caret move or typing ended it"},
        // Another key (a shortcut, a function key) came after it: it may still be selected.
        PrimaryCase{"anotherPressCameAfterIt",
                    {},
                    frontSelection("maybe words"),
                    {otherPress(1001)},
                    unread,
                    mayBeShownLine},
        PrimaryCase{"ownerTellsNoTime",
                    {},
                    frontSelection("some words", std::nullopt),
                    {selectingClick},
                    unread,
                    mayBeShownLine},
        PrimaryCase{"noPressSeen", {}, frontSelection("some words"), {}, unread, mayBeShownLine},
        // What a click did is not in its kind: a toolbar's Bold, the scroll bar, a drag keep the selection
        // shown, a click into the text ends it. Unread, never replaced.
        PrimaryCase{"aClickAfterIt",
                    {},
                    frontSelection("maybe words"),
                    {selectingClick, otherPress(1500)},
                    unread,
                    mayBeShownLine},
        // Tab to the next field, Ctrl+V, Escape or a function key after End: still ended.
        PrimaryCase{"anotherKeyAfterItsEnd",
                    {},
                    frontSelection("stale words"),
                    {selectingClick, endingPress(1200), otherPress(1300), otherPress(1400)},
                    nothing,
                    endedLine},
        // Taken anew, unchanged, by the very key that ended it.
        PrimaryCase{"takenAnewByTheKeyThatEndedIt",
                    {},
                    frontSelection("stale words", DesktopTime{1200}),
                    {selectingClick, endingPress(1200)},
                    nothing,
                    endedLine},
        // A double click takes it at its own press.
        PrimaryCase{"takenAtTheClickThatSelected",
                    {},
                    frontSelection("word", DesktopTime{1200}),
                    {selectingClick, otherPress(1200)},
                    text("word"),
                    "selection via PRIMARY (AX indeterminate): 4 chars"},
        // Writer takes it at the first Shift+Right and keeps that moment while the selection grows.
        PrimaryCase{"grownWithTheKeysAfterItWasTaken",
                    {},
                    frontSelection("four"),
                    {endingPress(900), extendingPress(1000), extendingPress(1100), extendingPress(1200)},
                    text("four"),
                    "selection via PRIMARY (AX indeterminate): 4 chars"},
        // A new selection made with the keys after the old one ended, which the application did not take.
        PrimaryCase{"selectedAnewWithTheKeysAfterItsEnd",
                    {},
                    frontSelection("stale words"),
                    {selectingClick, endingPress(1200), extendingPress(1300)},
                    unread,
                    mayBeShownLine},
        // More presses came since it was taken than are kept: nothing tells it is still shown.
        PrimaryCase{"takenBeforeThePressesKept",
                    {},
                    frontSelection("some words", DesktopTime{10}),
                    std::vector<Press>(LastPress::kept + 1, extendingPress(1000)),
                    unread,
                    mayBeShownLine},
        // An office program's paragraphs: the focused one tells only its part of a selection over several.
        PrimaryCase{"accessibleTextOfAPart",
                    {SelectionProbe::Kind::text, "second"},
                    frontSelection("first\nsecond"),
                    {selectingClick},
                    text("first\nsecond"),
                    "selection via PRIMARY (AX text of a part): 12 chars"},
        PrimaryCase{"accessibleTextWithAnEndedPrimary",
                    {SelectionProbe::Kind::text, "second"},
                    frontSelection("first\nsecond"),
                    {selectingClick, endingPress(1200)},
                    text("second"),
                    "selection via AX text: 6 chars"},
        // Highlighted earlier in another application: not what is selected in the focused field.
        PrimaryCase{"heldByAnotherApplication",
                    {},
                    SelectedText{999, "elsewhere", selectingPress},
                    {selectingClick},
                    nothing,
                    "selection via clipboard (AX indeterminate): 0 chars"},
        PrimaryCase{"empty",
                    {},
                    frontSelection(""),
                    {selectingClick},
                    nothing,
                    "selection via clipboard (AX indeterminate): 0 chars"},
        // A password entry serves the mask it shows: not a selection, however fresh.
        PrimaryCase{"passwordMask",
                    {},
                    frontSelection("●●●●●●●●●●●●"),
                    {selectingClick},
                    nothing,
                    "PRIMARY left out (AX indeterminate): a password's mask"},
        PrimaryCase{"passwordMaskOfAnotherToolkit",
                    {SelectionProbe::Kind::rangeUnreadable, {}},
                    frontSelection("••••"),
                    {selectingClick},
                    nothing,
                    "PRIMARY left out (AX range>0): a password's mask"},
        PrimaryCase{"maskCharactersAmongText",
                    {},
                    frontSelection("● item"),
                    {selectingClick},
                    text("● item"),
                    "selection via PRIMARY (AX indeterminate): 6 chars"},
        // What the accessibility interface knows wins: a password field reads as confirmed empty.
        PrimaryCase{"confirmedEmpty",
                    {SelectionProbe::Kind::confirmedEmpty, {}},
                    frontSelection("hunter2"),
                    {selectingClick},
                    nothing,
                    "selection empty (AX-confirmed) → command mode"},
        PrimaryCase{"accessibleText",
                    {SelectionProbe::Kind::text, "the field's"},
                    frontSelection("older"),
                    {selectingClick},
                    text("the field's"),
                    "selection via AX text: 11 chars"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Selection, PrimaryIsCutAtTheByteLimit) {
    clipboard.primary = frontSelection("aé✓");
    lastPress.record(selectingPress, PressEffect::mayChange);
    EXPECT_EQ(capture(5), QStringLiteral("aé"));
    EXPECT_TRUE(logs.contains(capturerCategory, "selection via PRIMARY (AX indeterminate): 3 chars"));
}

TEST_F(Selection, AnElementLastReportedFocusedInAnotherApplicationIsNotAsked) {
    // The focus moved on to an application that does not report it.
    accessibility.focused = FocusedElement{{QStringLiteral(":1.9"), QStringLiteral("/other")}, 999, true};
    accessibility.selection = SelectionProbe{SelectionProbe::Kind::text, "another application's"};
    copierAfter(20ms, targetPid, textItems("chosen"));
    EXPECT_EQ(capture(), "chosen");
    EXPECT_EQ(accessibility.probes, 0);

    accessibility.focused->pid = targetPid;
    EXPECT_EQ(capture(), "another application's");
    EXPECT_EQ(accessibility.probes, 1);
}

// In our own window the focused widget tells its selection: no accessibility probe, no key, the clipboard
// untouched, whatever the desktop's selection holds.
TEST_F(Selection, OurOwnWindowsFocusedWidgetTellsItsSelectionWithoutAKey) {
    const auto ownPid = static_cast<std::int32_t>(::getpid());
    windows.withWindows.insert(ownPid);
    windows.front = FrontApplication{ownPid, QStringLiteral("pelm"), QStringLiteral("pelm")};
    clipboard.primary = SelectedText{ownPid, QStringLiteral("older"), selectingPress};
    lastPress.record(selectingPress, PressEffect::ends);
    copierAfter(20ms, ownPid, textItems("Settings"));
    for (const QString& selected : {QStringLiteral("aé✓ selected"), QString()}) {
        ownWindow.selected = selected;
        EXPECT_EQ(capture(5), selected.left(2));
    }
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_EQ(accessibility.probes, 0);
    EXPECT_TRUE(logs.contains(capturerCategory, "selection in our own window: 12 chars"));
    EXPECT_TRUE(logs.contains(capturerCategory, "selection in our own window: 0 chars"));
}

// A terminal's Ctrl+C interrupts the program running in it: there the selection is PRIMARY's or none, and
// no key is sent, also when the wand was let go at once (the keyboard free for a copy), whatever the
// terminal's class.
struct TerminalCase {
    const char* name;
    FrontApplication front;
    std::optional<SelectedText> primary;
    QString expected;
    const char* logLine;
};

class SelectionInATerminal : public Selection, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(SelectionInATerminal, IsReadFromPrimaryWithoutAKey) {
    const TerminalCase& testCase = GetParam();
    windows.front = testCase.front;
    clipboard.primary = testCase.primary;
    lastPress.record(selectingPress, PressEffect::mayChange);
    copierAfter(20ms, targetPid, textItems("copied"));
    EXPECT_EQ(capture(), testCase.expected);
    EXPECT_TRUE(keys.shortcuts.empty()) << "a key went to the terminal";
    EXPECT_EQ(keys.preparations, 0);
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(logs.contains(capturerCategory, QString::fromUtf8(testCase.logLine)));
}

const FrontApplication xterm{targetPid, QStringLiteral("XTerm"), QStringLiteral("XTerm"), true};
const FrontApplication terminalOfItsOwnClass{targetPid, QStringLiteral("MyTerm"), QStringLiteral("MyTerm"),
                                             true};

INSTANTIATE_TEST_SUITE_P(
    Table, SelectionInATerminal,
    ::testing::Values(
        TerminalCase{"selected", xterm, frontSelection("ls -l"), "ls -l",
                     "selection via PRIMARY (AX indeterminate): 5 chars"},
        TerminalCase{"nothingSelected", xterm, std::nullopt, "",
                     "no copy (AX indeterminate): a terminal's Ctrl+C would interrupt its program"},
        TerminalCase{"selectedBeforeTheLastPress", xterm, frontSelection("stale", DesktopTime{999}), "",
                     "no copy (AX indeterminate): a terminal's Ctrl+C would interrupt its program"},
        TerminalCase{"ofAClassOfItsOwn", terminalOfItsOwnClass, std::nullopt, "",
                     "no copy (AX indeterminate): a terminal's Ctrl+C would interrupt its program"},
        TerminalCase{"ofAClassOfItsOwnSelected", terminalOfItsOwnClass, frontSelection("echo"), "echo",
                     "selection via PRIMARY (AX indeterminate): 4 chars"}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop focused: no application is in front, and the element last reported focused is the one the
// user left; nothing of it is read, and no key goes out.
TEST_F(Selection, NothingIsReadWithTheDesktopFocused) {
    windows.front = FrontApplication{};
    accessibility.focused =
        FocusedElement{{QStringLiteral(":1.9"), QStringLiteral("/left")}, targetPid, true};
    accessibility.selection = SelectionProbe{SelectionProbe::Kind::text, "the left application's"};
    clipboard.primary = frontSelection("the left application's");
    lastPress.record(selectingPress, PressEffect::ends);
    EXPECT_EQ(capture(), "");
    EXPECT_EQ(accessibility.probes, 0);
    EXPECT_TRUE(keys.shortcuts.empty());
}

// Whether a selection may be there unread: the accessibility interface says one is, or the application
// in front holds an older one it may still show (a press that ends none came after it), and no copy could
// tell (the wand's keys still held, or no
// answer to the copy). Then the wand's result must not replace it.
struct UnreadCase {
    const char* name;
    SelectionProbe probe;
    std::optional<SelectedText> primary;
    KeyboardReadiness readiness;
    std::optional<ClipboardContents> copied;  // what the target copies on Ctrl+C; none: it does not answer
    FrontApplication front;
    bool unread;
};

class UnreadSelection : public Selection, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadSelection, IsToldWhenSomethingMayBeSelected) {
    const UnreadCase& testCase = GetParam();
    windows.front = testCase.front;
    accessibility.selection = testCase.probe;
    clipboard.primary = testCase.primary;
    keys.readiness = testCase.readiness;
    // A shortcut came after the older selection was taken: it may still be shown.
    lastPress.record(selectingPress, PressEffect::mayChange);
    if (testCase.copied) {
        copierAfter(20ms, targetPid, *testCase.copied);
    }
    const SelectionCapturer capturer(desktop(), ownWindow, lastPress, 4000, 300);
    EXPECT_EQ(driveTask(clock, capturer.capture()), (WandSelection{QString(), testCase.unread}));
}

const SelectionProbe unreadableRange{SelectionProbe::Kind::rangeUnreadable, {}};
const FrontApplication editor{targetPid, QStringLiteral("editor"), QStringLiteral("editor")};
const SelectedText olderSelection{targetPid, QStringLiteral("older"), DesktopTime{999}};

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadSelection,
    ::testing::Values(
        UnreadCase{"rangeSelectedKeysHeld", unreadableRange, std::nullopt, KeyboardReadiness::grabbed,
                   std::nullopt, editor, true},
        UnreadCase{"olderSelectionKeysHeld",
                   {},
                   olderSelection,
                   KeyboardReadiness::grabbed,
                   std::nullopt,
                   editor,
                   true},
        UnreadCase{"olderSelectionCopyUnanswered",
                   {},
                   olderSelection,
                   KeyboardReadiness::ready,
                   std::nullopt,
                   editor,
                   true},
        UnreadCase{"olderSelectionCopiedNothing",
                   {},
                   olderSelection,
                   KeyboardReadiness::ready,
                   ClipboardContents{},
                   editor,
                   false},
        UnreadCase{
            "nothingHeldKeysHeld", {}, std::nullopt, KeyboardReadiness::grabbed, std::nullopt, editor, false},
        UnreadCase{"anotherApplicationsSelection",
                   {},
                   SelectedText{999, "elsewhere", selectingPress},
                   KeyboardReadiness::grabbed,
                   std::nullopt,
                   editor,
                   false},
        UnreadCase{"confirmedEmpty",
                   {SelectionProbe::Kind::confirmedEmpty, {}},
                   olderSelection,
                   KeyboardReadiness::grabbed,
                   std::nullopt,
                   editor,
                   false},
        // A terminal's paste or typing replaces no selection.
        UnreadCase{"terminal", {}, olderSelection, KeyboardReadiness::ready, std::nullopt, xterm, false},
        // An application known only by the pseudo-terminal it holds may be an editor with a terminal panel.
        UnreadCase{"holdsAPseudoTerminal",
                   {},
                   olderSelection,
                   KeyboardReadiness::ready,
                   std::nullopt,
                   terminalOfItsOwnClass,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The wand's capture works in the application of the dictation's focus snapshot, which already tells
// whether it is a terminal: it never asks the desktop again (that question reads the front application's
// open files).
TEST_F(Selection, TheWandsCaptureTakesTheTerminalFromTheSnapshot) {
    windows.front = xterm;
    const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
    windows.front = editor;
    const int questions = windows.frontQuestions;
    copierAfter(20ms, targetPid, textItems("copied"));
    const SelectionCapturer capturer(desktop(), ownWindow, lastPress, 4000, 300);
    EXPECT_EQ(driveTask(clock, capturer.capture(snapshot)), WandSelection{});
    EXPECT_EQ(windows.frontQuestions, questions);
    EXPECT_TRUE(keys.shortcuts.empty()) << "a key went to the terminal";
}

TEST_F(Selection, MissingCopyKeyStillWaitsAndRestores) {
    keys.shortcutResult = KeySendResult::keyMissing;
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(capture(), "");
    EXPECT_GE(clock.now() - start, 300ms);
    EXPECT_EQ(clipboard.contents, usersClipboard);
}

}  // namespace
}  // namespace pelm
