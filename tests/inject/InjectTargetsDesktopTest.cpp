// Injection into the kinds of targets and under the keyboard conditions users have: a Qt window, a GTK
// entry and a terminal; another layout, a second layout group active, Caps Lock on. Real processes on the
// test session's X server and accessibility bus, through the Linux backends.
#include <functional>

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "acceptance/AccessibleControls.h"
#include "core/Clock.h"
#include "inject/DesktopTargets.h"
#include "inject/FakeOwnWindowText.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionStrategies.h"
#include "inject/LinuxInjectionBackends.h"
#include "inject/TextInjector.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XTestSyntheticKeys.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::GtkEntryTarget;
using testing::KeyboardConditions;
using testing::ReturnSubmittedTarget;
using testing::runTask;
using testing::runUntil;
using testing::TargetApplication;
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

    FocusSnapshot startTerminal() {
        submittingTarget = std::make_unique<TerminalTarget>();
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

    testing::DesktopKeyboard desktopKeyboard;
    std::unique_ptr<TargetApplication> qtTarget;
    std::unique_ptr<ReturnSubmittedTarget> submittingTarget;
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

}  // namespace
}  // namespace pelm
