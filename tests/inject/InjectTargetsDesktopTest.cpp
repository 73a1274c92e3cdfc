// Injection into the kinds of targets and under the keyboard conditions users have: a Qt window, a GTK
// entry and a terminal; another layout, a second layout group active, Caps Lock on. Real processes on the
// test session's X server and accessibility bus, through the Linux backends.
#include <algorithm>
#include <functional>

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "acceptance/AccessibleControls.h"
#include "core/Clock.h"
#include "inject/DesktopTargets.h"
#include "inject/FakeOwnWindowText.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionError.h"
#include "inject/InjectionStrategies.h"
#include "inject/LinuxInjectionBackends.h"
#include "inject/SelectionCapturer.h"
#include "inject/TextInjector.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XTestSyntheticKeys.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/WindowManager.h"

// After every other header, for its macros.
#include <X11/Xlib.h>

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::GtkEntryTarget;
using testing::KeyboardConditions;
using testing::ReturnSubmittedTarget;
using testing::runTask;
using testing::runUntil;
using testing::TargetApplication;
using testing::Terminal;
using testing::TerminalTarget;

enum class TargetKind { qt, gtk, terminal };

std::string targetName(TargetKind kind) {
    switch (kind) {
        case TargetKind::qt:
            return "Qt";
        case TargetKind::gtk:
            return "Gtk";
        case TargetKind::terminal:
            return "Terminal";
    }
    return {};
}

void PrintTo(TargetKind kind, std::ostream* out) {
    *out << targetName(kind);
}

class RealTargets : public ::testing::Test, protected testing::LinuxInjectionBackends {
protected:
    // The targets are other applications: our own window is never asked for text.
    testing::FakeOwnWindowText notOurWindow;

    void SetUp() override { ASSERT_TRUE(runTask(accessibility.start())) << "no accessibility bus"; }

    // Brings the window of `pid` to the front (another test's window may still be there) and waits until
    // the accessibility interface reports a focused element of it when `accessible`. A loaded machine can
    // make the description of a focus change time out: `refocus` then moves the focus once more.
    FocusSnapshot frontSnapshot(std::int32_t pid, bool accessible,
                                const std::function<void()>& refocus = {}) {
        QElapsedTimer sinceFocus;
        sinceFocus.start();
        try {
            runUntil(
                [&] {
                    if (windows.frontApplication().pid != pid) {
                        windows.requestActivation(pid);
                        return false;
                    }
                    if (!accessible) {
                        return true;
                    }
                    const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
                    if (snapshot.supportsAXText() && accessibility.focusedElement()->pid == pid) {
                        return true;
                    }
                    if (refocus && sinceFocus.hasExpired(3000)) {
                        refocus();
                        sinceFocus.restart();
                    }
                    return false;
                },
                60s);
        } catch (const testing::WaitTimedOut&) {
            const auto focused = accessibility.focusedElement();
            ADD_FAILURE() << "front pid " << windows.frontApplication().pid << ", wanted " << pid
                          << "; focused element: " << (focused ? focused->pid : -1) << " settable "
                          << (focused && focused->textSettable);
            throw;
        }
        return FocusCapturer(windows, accessibility).capture();
    }

    // Starts our Qt window with its line edit focused.
    FocusSnapshot startQtTarget() {
        qtTarget = std::make_unique<TargetApplication>();
        qtTarget->send(QStringLiteral("focus line"));
        runUntil([&] { return qtTarget->field("focus") == QLatin1String("line"); }, 20s);
        return frontSnapshot(qtTarget->pid(), true, [this] {
            qtTarget->send(QStringLiteral("focus text"));
            qtTarget->send(QStringLiteral("focus line"));
        });
    }

    // GTK's accessibility bridge joins the bus a moment after the window appears, and a focus the window
    // gained before that is never reported: the entry gets the focus anew once its program is on the bus
    // (and again should the report still not come).
    FocusSnapshot startGtkTarget(const QString& initialText = {}) {
        auto entry = std::make_unique<GtkEntryTarget>(initialText);
        const std::int32_t pid = entry->pid();
        submittingTarget = std::move(entry);
        runUntil([&] { return windows.hasWindow(pid); }, 30s);
        runUntil([pid] { return testing::AccessibleControls(pid).isOnTheBus(); }, 30s);
        const auto focusAnew = [this, pid] {
            desktopKeyboard.focus(0);  // nothing has the focus: the window's next focus is a new one
            windows.requestActivation(pid);
        };
        focusAnew();
        return frontSnapshot(pid, true, focusAnew);
    }

    FocusSnapshot startTerminal(Terminal terminal = Terminal::xterm, const QString& windowClass = {}) {
        auto started = std::make_unique<TerminalTarget>(terminal, windowClass);
        terminalTarget = started.get();
        submittingTarget = std::move(started);
        const std::int32_t pid = submittingTarget->pid();
        runUntil([&] { return windows.hasWindow(pid); }, 30s);
        return frontSnapshot(pid, false);
    }

    FocusSnapshot startTarget(TargetKind kind) {
        switch (kind) {
            case TargetKind::qt:
                return startQtTarget();
            case TargetKind::gtk:
                return startGtkTarget();
            case TargetKind::terminal:
                return startTerminal();
        }
        throw std::logic_error("unknown target");
    }

    // The text the target holds once the injection is over: the Qt window reports every change; the GTK
    // entry and the terminal tell theirs when Return is pressed.
    QString receivedText(TargetKind kind, const QString& expected) {
        if (kind == TargetKind::qt) {
            try {
                runUntil([&] { return qtTarget->field("line") == expected; });
            } catch (const testing::WaitTimedOut&) {
            }
            return qtTarget->field("line");
        }
        frontSnapshot(submittingTarget->pid(), false);
        EXPECT_EQ(runTask(keys.typeCharacter(QStringLiteral("\n"))), KeySendResult::sent);
        return submittingTarget->submitted().value_or(QStringLiteral("<the target did not finish>"));
    }

    // Starts our Qt window with its line edit focused, and waits until the accessibility interface has
    // described that field, whatever it said.
    FocusSnapshot startDescribedQtTarget(const QStringList& arguments, const QStringList& commands) {
        qtTarget = std::make_unique<TargetApplication>(arguments);
        for (const QString& command : commands) {
            qtTarget->send(command);
        }
        qtTarget->send(QStringLiteral("focus line"));
        runUntil([&] { return qtTarget->field("focus") == QLatin1String("line"); }, 20s);
        runUntil(
            [&] {
                if (windows.frontApplication().pid != qtTarget->pid()) {
                    windows.requestActivation(qtTarget->pid());
                    return false;
                }
                const auto focused = accessibility.focusedElement();
                return focused && focused->pid == qtTarget->pid();
            },
            60s);
        return FocusCapturer(windows, accessibility).capture();
    }

    testing::DesktopKeyboard desktopKeyboard;
    std::unique_ptr<TargetApplication> qtTarget;
    std::unique_ptr<ReturnSubmittedTarget> submittingTarget;
    TerminalTarget* terminalTarget = nullptr;  // the submitting target, when it is a terminal
};

// ---- typing under other keyboard layouts and locks ----

struct KeyboardCase {
    const char* name;
    const char* layout;
    KeyboardConditions::Locks locks;
    TargetKind target;
};

void PrintTo(const KeyboardCase& keyboardCase, std::ostream* out) {
    *out << keyboardCase.name << " into " << targetName(keyboardCase.target);
}

class TypingUnderKeyboardConditions : public RealTargets,
                                      public ::testing::WithParamInterface<KeyboardCase> {};

// Mixed case, the keys German swaps (y, z) or puts on AltGr (@), letters German has keys for, and
// characters no layout here has.
const QString typedText = QStringLiteral("Hello World, yes Zoo @ Äpfel öÜ é ✓ 漢字");

TEST_P(TypingUnderKeyboardConditions, TypesTheTextAndLeavesTheUsersLayoutGroupAndCapsLock) {
    const KeyboardCase& conditions = GetParam();
    const KeyboardConditions keyboard(QString::fromLatin1(conditions.layout), conditions.locks);
    const FocusSnapshot snapshot = startTarget(conditions.target);

    runTask(KeystrokesInjectionStrategy(desktop, 120).inject(typedText, snapshot, {}), 60s);
    EXPECT_EQ(keyboard.current(), conditions.locks) << "the user's group and Caps Lock are not back";

    EXPECT_EQ(receivedText(conditions.target, typedText), typedText);
    EXPECT_EQ(keyboard.current(), conditions.locks) << "pressing Return left another group or Caps Lock";
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, TypingUnderKeyboardConditions,
    ::testing::Values(KeyboardCase{"RussianGroupActive", "us,ru", {1, false}, TargetKind::qt},
                      KeyboardCase{"RussianGroupActiveAndCapsLock", "us,ru", {1, true}, TargetKind::gtk},
                      KeyboardCase{"CapsLock", "us", {0, true}, TargetKind::terminal},
                      KeyboardCase{"CapsLock", "us", {0, true}, TargetKind::qt},
                      KeyboardCase{"German", "de", {0, false}, TargetKind::gtk},
                      KeyboardCase{"GermanCapsLock", "de", {0, true}, TargetKind::terminal},
                      KeyboardCase{"GermanRussianGroup", "ru,de", {1, false}, TargetKind::qt}),
    [](const auto& info) { return std::string(info.param.name) + "Into" + targetName(info.param.target); });

// ---- accessibility insertion of text beyond ASCII ----

class AccessibilityInsertion : public RealTargets, public ::testing::WithParamInterface<TargetKind> {};

// Two-byte, three-byte and four-byte UTF-8; the emoji is two UTF-16 units.
const QString nonAsciiText = QStringLiteral("café über 😀 漢字 end");

TEST_P(AccessibilityInsertion, InsertsTheWholeNonAsciiText) {
    const FocusSnapshot snapshot = startTarget(GetParam());
    ASSERT_TRUE(snapshot.supportsAXText());
    runTask(AXInjectionStrategy(desktop).inject(nonAsciiText, snapshot, {}));
    EXPECT_EQ(receivedText(GetParam(), nonAsciiText), nonAsciiText);
}

INSTANTIATE_TEST_SUITE_P(Desktop, AccessibilityInsertion, ::testing::Values(TargetKind::qt, TargetKind::gtk),
                         [](const auto& info) { return targetName(info.param); });

TEST_F(RealTargets, AccessibilityInsertionReplacesTheSelectionInAGtkEntry) {
    // zenity's entry starts with its text selected.
    const FocusSnapshot snapshot = startGtkTarget(QStringLiteral("ééé old"));
    runTask(AXInjectionStrategy(desktop).inject(nonAsciiText, snapshot, {}));
    EXPECT_EQ(receivedText(TargetKind::gtk, nonAsciiText), nonAsciiText);
}

// ---- a paste into GTK 4, whose paste request names the time we took the clipboard at ----

// The paste counts as taken (a paste not counted would be delivered a second time another way), and the
// text arrives once.
TEST_F(RealTargets, AGtk4EntryTakesThePasteOnce) {
    auto started = std::make_unique<testing::Gtk4EntryTarget>();
    testing::Gtk4EntryTarget& entry = *started;
    const std::int32_t pid = entry.pid();
    submittingTarget = std::move(started);
    runUntil([&] { return windows.hasWindow(pid); }, 30s);
    const FocusSnapshot front = frontSnapshot(pid, false);
    // Pelm sends Ctrl+V only where the accessibility bus shows an editable text, which Debian's GTK 4 does
    // not tell of its entry: here the paste itself is under test, into an entry whose Ctrl+V pastes.
    const FocusSnapshot snapshot(front.axElement(), front.pid(), front.bundleID(), front.appName(),
                                 front.supportsAXText(), front.capturedAt(), front.terminal(), true);
    try {
        runTask(ClipboardInjectionStrategy(desktop, 200).inject(typedText, snapshot, {}), 30s);
    } catch (const InjectionError& error) {
        ADD_FAILURE() << error.what();
    }
    // Its paste is read asynchronously: Return could come before it.
    try {
        runUntil([&] { return entry.texts().contains(typedText); }, 20s);
    } catch (const testing::WaitTimedOut&) {
    }
    EXPECT_EQ(receivedText(TargetKind::gtk, typedText), typedText);
}

// ---- a terminal: no paste, no accessibility; the keystrokes must deliver ----

TEST_F(RealTargets, TerminalGetsTheTextThroughTheKeystrokeFallback) {
    const FocusSnapshot snapshot = startTerminal();
    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, notOurWindow).inject(typedText, snapshot), 60s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("keystrokes"));
    ASSERT_EQ(outcome.fallbacks.size(), 2) << outcome.fallbacks.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(outcome.fallbacks[0].startsWith(QStringLiteral("clipboard: ")))
        << outcome.fallbacks[0].toStdString();
    EXPECT_TRUE(outcome.fallbacks[1].startsWith(QStringLiteral("ax: ")))
        << outcome.fallbacks[1].toStdString();
    EXPECT_EQ(receivedText(TargetKind::terminal, typedText), typedText);
}

// ---- terminals: told by their pseudo-terminals, never given a key that reaches their program ----

struct TerminalCase {
    const char* name;
    Terminal terminal;
    const char* windowClass;
    TerminalPaste paste;
};

class Terminals : public RealTargets, public ::testing::WithParamInterface<TerminalCase> {};

// The text reaches the program in the terminal once, whole, and without a control character before it (a
// Ctrl+V would put 0x16 there); the snapshot knows the terminal whatever its class.
TEST_P(Terminals, AreKnownByTheirPseudoTerminalsAndGetTheTextOnceWithoutAControlCharacter) {
    const TerminalCase& terminalCase = GetParam();
    const FocusSnapshot snapshot =
        startTerminal(terminalCase.terminal, QString::fromUtf8(terminalCase.windowClass));
    EXPECT_TRUE(windows.frontApplication().hostsTerminal);
    EXPECT_EQ(snapshot.terminal(), terminalCase.paste);

    const QString text = QStringLiteral("echo dictated");
    runTask(TextInjector(desktop, notOurWindow).inject(text, snapshot), 60s);
    EXPECT_EQ(receivedText(TargetKind::terminal, text), text);
    EXPECT_EQ(terminalTarget->interrupts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, Terminals,
    ::testing::Values(TerminalCase{"xterm", Terminal::xterm, "", TerminalPaste::typedOnly},
                      TerminalCase{"xtermUnderAClassOfItsOwn", Terminal::xterm, "MyTerm",
                                   TerminalPaste::typedOnly},
                      TerminalCase{"xfce4Terminal", Terminal::xfce4Terminal, "", TerminalPaste::ctrlShiftV}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealTargets, AnApplicationWithoutPseudoTerminalsIsNoTerminal) {
    const FocusSnapshot snapshot = startQtTarget();
    EXPECT_FALSE(windows.frontApplication().hostsTerminal);
    EXPECT_FALSE(snapshot.isTerminal());
}

// The wand let go at once leaves the keyboard free for a copy key: a terminal's Ctrl+C would interrupt the
// program running in it and throw away what the user had typed. What PRIMARY holds is its selection.
class SelectionInATerminal : public RealTargets, public ::testing::WithParamInterface<const char*> {};

TEST_P(SelectionInATerminal, IsReadWithoutAKeyThatReachesItsProgram) {
    startTerminal(Terminal::xterm, QString::fromUtf8(GetParam()));
    runTask(KeystrokesInjectionStrategy(desktop, 120)
                .inject(QStringLiteral("echo half"), FocusCapturer(windows, accessibility).capture(), {}));
    const SelectionCapturer capturer(desktop, notOurWindow, lastPress, 4000, 300);
    EXPECT_EQ(runTask(capturer.captureSelection()), QString());
    EXPECT_EQ(terminalTarget->interrupts(), 0) << "the program in the terminal was interrupted";

    const QString rest = QStringLiteral(" typed");
    runTask(KeystrokesInjectionStrategy(desktop, 120)
                .inject(rest, FocusCapturer(windows, accessibility).capture(), {}));
    EXPECT_EQ(receivedText(TargetKind::terminal, rest), QStringLiteral("echo half typed"));
}

INSTANTIATE_TEST_SUITE_P(Desktop, SelectionInATerminal, ::testing::Values("", "MyTerm"),
                         [](const auto& info) {
                             return std::string(*info.param ? "xtermUnderAClassOfItsOwn" : "xterm");
                         });

// ---- only where the focus is ----

// Qt says a read-only line edit is editable, and read-only too: it takes no text over the bus.
TEST_F(RealTargets, AReadOnlyQtFieldGetsNothingThroughAccessibility) {
    const FocusSnapshot snapshot = startDescribedQtTarget({}, {QStringLiteral("readonly line")});
    EXPECT_FALSE(snapshot.supportsAXText());
    EXPECT_THROW(runTask(AXInjectionStrategy(desktop).inject(QStringLiteral("dictated"), snapshot, {})),
                 InjectionError);
    testing::runFor(500ms);
    EXPECT_EQ(qtTarget->field("line"), QString());
}

// The desktop itself focused (without a window manager the focus on the root window; under openbox a click
// on the empty desktop): no application is in front, and the field last reported focused is the one of
// the application the user left. The text stays on the clipboard.
class DesktopFocused : public RealTargets, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopFocused, NoTextGoesIntoTheApplicationLeft) {
    std::optional<testing::WindowManager> manager;
    if (GetParam()) {
        manager.emplace();
        ASSERT_TRUE(manager->running()) << "openbox did not start";
    }
    const FocusSnapshot before = startQtTarget();
    ASSERT_TRUE(before.supportsAXText());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    const Window root = DefaultRootWindow(display);
    XCloseDisplay(display);
    if (GetParam()) {
        desktopKeyboard.click(width - 5, height - 5);
    } else {
        desktopKeyboard.focus(root);
    }
    runUntil([&] { return windows.frontApplication().pid == 0; }, 10s);

    const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
    EXPECT_FALSE(snapshot.axElement());
    const TextInjector::Outcome outcome = runTask(
        TextInjector(desktop, notOurWindow).inject(QStringLiteral("words for nobody"), snapshot), 30s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("clipboard-copy"));
    testing::runFor(500ms);
    EXPECT_EQ(qtTarget->field("line"), QString()) << "the text went into the application left";
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopFocused, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "openbox" : "noWindowManager");
});

// A window whose WM_CLASS is missing, empty or without its NUL is still its process's window: the text
// reaches it. It is off the accessibility bus, as many such programs are, so nothing tells that its Ctrl+V
// pastes: the text is typed.
struct ClassLessCase {
    const char* windowClass;
    bool windowManager;
};

class WindowWithoutAClass : public RealTargets, public ::testing::WithParamInterface<ClassLessCase> {};

TEST_P(WindowWithoutAClass, GetsTheText) {
    std::optional<testing::WindowManager> manager;
    if (GetParam().windowManager) {
        manager.emplace();
        ASSERT_TRUE(manager->running()) << "openbox did not start";
    }
    qtTarget = std::make_unique<TargetApplication>(QStringList{QStringLiteral("--off-accessibility-bus"),
                                                               QStringLiteral("--window-class"),
                                                               QString::fromUtf8(GetParam().windowClass)});
    qtTarget->send(QStringLiteral("focus line"));
    const std::int32_t pid = qtTarget->pid();
    runUntil(
        [&] {
            windows.requestActivation(pid);
            return windows.frontApplication().pid == pid && windows.hasWindow(pid);
        },
        10s);
    const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
    EXPECT_FALSE(snapshot.bundleID());

    const QString text = QStringLiteral("dictated words");
    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, notOurWindow).inject(text, snapshot), 30s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("keystrokes")) << outcome.fallbacks.join(", ").toStdString();
    runUntil([&] { return qtTarget->field("line") == text; }, 10s);
}

INSTANTIATE_TEST_SUITE_P(Desktop, WindowWithoutAClass,
                         ::testing::Values(ClassLessCase{"none", false}, ClassLessCase{"empty", false},
                                           ClassLessCase{"without-nul", false}, ClassLessCase{"none", true}),
                         [](const auto& info) {
                             std::string name = info.param.windowClass;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + (info.param.windowManager ? "_openbox" : "_noWindowManager");
                         });

// An insertion its application answers only after our wait (busy as it inserts) may be carried out
// still: the text is not typed as well, and is left on the clipboard for the user.
TEST_F(RealTargets, AnInsertionAnsweredLateArrivesOnceAndStaysOnTheClipboard) {
    const FocusSnapshot snapshot =
        startDescribedQtTarget({QStringLiteral("--stall-on-first-change-ms"), QStringLiteral("3000")}, {});
    ASSERT_TRUE(snapshot.supportsAXText());
    const TextInjector full(desktop, notOurWindow);
    // Without the paste, which this window would take at once.
    const TextInjector injector(
        TextInjector::Strategies(full.strategies().begin() + 1, full.strategies().end()));
    const QString text = QStringLiteral("said once");
    const TextInjector::Outcome outcome = runTask(injector.inject(text, snapshot), 30s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("clipboard-copy"))
        << outcome.fallbacks.join(", ").toStdString();
    runUntil([&] { return qtTarget->field("line") == text; }, 10s);
    testing::runFor(1s);
    EXPECT_EQ(qtTarget->field("line"), text);
    EXPECT_EQ(runTask(clipboard.text()), std::optional<QString>(text));
}

}  // namespace
}  // namespace pelm
