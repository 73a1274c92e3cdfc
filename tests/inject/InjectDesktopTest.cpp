// Injection and selection capture against a real application (tests/inject/InjectTarget.cpp) on the test
// session's X server and accessibility bus, through the Linux backends.
#include <csignal>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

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
#include "platform/fake/FakeAccessibleText.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/XTestSyntheticKeys.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/StartedPrograms.h"

// After every other header, for its macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::runUntil;
using testing::TargetApplication;

const QString dictated = QStringLiteral("héllo wörld ✓\nnext");
const QString usersText = QStringLiteral("the user's earlier text");

class DesktopInjection : public ::testing::Test, protected testing::LinuxInjectionBackends {
protected:
    void SetUp() override {
        ASSERT_TRUE(runTask(accessibility.start())) << "no accessibility bus";
        clipboard.restore({ClipboardItem{{QStringLiteral("text/plain"), usersText.toUtf8()}}});
    }

    // Sets the target's field `field` (focused) to `words` and selects them all with Ctrl+A, as the user
    // would, until the target holds them as the desktop's selection (its answers may take `answerLimit`).
    void selectAllIn(const char* field, const QString& words, std::chrono::milliseconds answerLimit = 1s) {
        constexpr std::uint16_t control = 59, keyA = 0;
        target->send(QStringLiteral("set %1 %2").arg(QLatin1String(field), words));
        runUntil([&] { return target->field(field) == words; });
        testing::DesktopKeyboard keyboard;
        keyboard.chord({control}, keyA);
        runUntil([&] {
            const std::optional<SelectedText> primary = runTask(clipboard.primarySelection(answerLimit), 30s);
            return primary && primary->text == words;
        });
    }

    // Starts the target and gives its field `field` the focus. Another test's window may still be active in
    // a shared session: the target is activated until it is in front, which also makes it report the focus.
    // Qt's accessibility bridge joins the bus a moment after the window shows (seconds on a busy machine),
    // and a focus taken before that is never reported: until it is, the field takes the focus anew, coming
    // from the other field.
    void startTarget(const char* field, QStringList arguments = {}) {
        target = std::make_unique<TargetApplication>(std::move(arguments));
        const QLatin1String wanted(field);
        const QLatin1String other(wanted == QLatin1String("line") ? "text" : "line");
        target->send(QStringLiteral("focus %1").arg(wanted));
        QElapsedTimer sinceFocused;
        sinceFocused.start();
        runUntil(
            [&] {
                if (windows.frontApplication().pid != target->pid()) {
                    windows.requestActivation(target->pid());
                    return false;
                }
                const auto focused = accessibility.focusedElement();
                if (target->field("focus") == wanted && focused && focused->pid == target->pid()) {
                    return true;
                }
                if (sinceFocused.elapsed() > 500) {
                    target->send(QStringLiteral("focus %1").arg(other));
                    target->send(QStringLiteral("focus %1").arg(wanted));
                    sinceFocused.restart();
                }
                return false;
            },
            30s);
    }

    FocusSnapshot focusWhenDescribed() {
        runUntil([&] { return FocusCapturer(windows, accessibility).capture().supportsAXText(); });
        return FocusCapturer(windows, accessibility).capture();
    }

    std::unique_ptr<TargetApplication> target;
    // The targets are other applications: our own window is never asked for its selection.
    testing::FakeOwnWindowText notOurWindow;
};

TEST_F(DesktopInjection, SnapshotNamesTheFrontApplicationAndItsField) {
    startTarget("text");
    const FocusSnapshot snapshot = focusWhenDescribed();
    EXPECT_EQ(snapshot.pid(), target->pid());
    ASSERT_TRUE(snapshot.appName());
    EXPECT_FALSE(snapshot.appName()->isEmpty());
    EXPECT_EQ(snapshot.bundleID(), snapshot.appName());
    EXPECT_TRUE(snapshot.axElement());
}

// The target stands still just as its field gains the focus, so that the field's description comes too
// late once; once the target runs again, snapshots name that field as one that takes inserted text.
TEST_F(DesktopInjection, AFieldFocusedWhileItsApplicationStallsIsDescribedOnceItRunsAgain) {
    startTarget("text");
    const std::optional<AccessibleElement> textField = focusWhenDescribed().axElement();
    target->send(QStringLiteral("focus line"));
    {
        // Our event loop waits too: the target's focus report reaches the tracker only once the target
        // stands still, and every question about the field then goes unanswered.
        std::this_thread::sleep_for(500ms);
        const testing::StoppedProgram stopped(target->started(), 60s);
        testing::runFor(1500ms);
        ASSERT_EQ(target->field("focus"), QLatin1String("line")) << "the focus moved only after the stop";
    }
    const auto capture = [&] {
        return FocusCapturer(windows, accessibility).capture();
    };
    try {
        runUntil([&] { return capture().supportsAXText(); }, 10s);
    } catch (const testing::WaitTimedOut&) {
        FAIL() << "the field focused during the stall never took text in the snapshots";
    }
    EXPECT_NE(capture().axElement(), textField);
}

// The root properties a window manager leaves behind when it exits: its check window and the window that
// was active, both gone. Removed again at the end of the test.
class LeftoverWindowManagerProperties {
public:
    LeftoverWindowManagerProperties() : display_(XOpenDisplay(nullptr)) {
        const Window gone = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display_, gone);
        set("_NET_SUPPORTING_WM_CHECK", gone);
        set("_NET_ACTIVE_WINDOW", gone);
    }
    ~LeftoverWindowManagerProperties() {
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"}) {
            XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, name, False));
        }
        XCloseDisplay(display_);
    }
    LeftoverWindowManagerProperties(const LeftoverWindowManagerProperties&) = delete;
    LeftoverWindowManagerProperties& operator=(const LeftoverWindowManagerProperties&) = delete;

private:
    void set(const char* name, Window value) {
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, name, False), XA_WINDOW,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(display_, False);
    }

    Display* display_;
};

TEST_F(DesktopInjection, AWindowManagerThatHasExitedIsNotAskedForTheFrontWindow) {
    const LeftoverWindowManagerProperties leftovers;
    startTarget("text");
    EXPECT_EQ(focusWhenDescribed().pid(), target->pid());
}

enum class StrategyKind { clipboard, ax, keystrokes };

std::unique_ptr<InjectionStrategy> makeStrategy(StrategyKind kind, InjectionDesktop desktop) {
    switch (kind) {
        case StrategyKind::clipboard:
            return std::make_unique<ClipboardInjectionStrategy>(desktop, 200);
        case StrategyKind::ax:
            return std::make_unique<AXInjectionStrategy>(desktop);
        case StrategyKind::keystrokes:
            return std::make_unique<KeystrokesInjectionStrategy>(desktop, 120);
    }
    return nullptr;
}

class EachStrategy : public DesktopInjection, public ::testing::WithParamInterface<StrategyKind> {
protected:
    std::unique_ptr<InjectionStrategy> strategy() { return makeStrategy(GetParam(), desktop); }
};

TEST_P(EachStrategy, PutsTheTextIntoTheFocusedFieldAndKeepsTheUsersClipboard) {
    startTarget("text");
    const FocusSnapshot snapshot = focusWhenDescribed();
    const std::unique_ptr<InjectionStrategy> chosen = strategy();
    runTask(chosen->inject(dictated, snapshot, {}), 30s);
    runUntil([&] { return target->field("text") == dictated; });
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

INSTANTIATE_TEST_SUITE_P(Desktop, EachStrategy,
                         ::testing::Values(StrategyKind::clipboard, StrategyKind::ax,
                                           StrategyKind::keystrokes),
                         [](const auto& info) {
                             switch (info.param) {
                                 case StrategyKind::clipboard:
                                     return std::string("clipboard");
                                 case StrategyKind::ax:
                                     return std::string("ax");
                                 case StrategyKind::keystrokes:
                                     return std::string("keystrokes");
                             }
                             return std::string();
                         });

TEST_F(DesktopInjection, CopyLeavesTheTextOnTheClipboard) {
    runTask(ClipboardCopyInjectionStrategy(desktop).inject(dictated, FocusSnapshot::empty(), {}));
    EXPECT_EQ(runTask(clipboard.text()), dictated);
}

TEST_F(DesktopInjection, SlowTargetStillGetsTheDictatedText) {
    startTarget("text", {QStringLiteral("--slow-paste-ms"), QStringLiteral("600")});
    const FocusSnapshot snapshot = focusWhenDescribed();
    runTask(ClipboardInjectionStrategy(desktop, 200).inject(dictated, snapshot, {}), 30s);
    runUntil([&] { return target->field("text") == dictated; });
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

TEST_F(DesktopInjection, SelectionCaptureReturnsTheSelectedText) {
    startTarget("text");
    target->send(QStringLiteral("set text hello selected world"));
    target->send(QStringLiteral("select text"));
    runUntil([&] { return target->field("text") == QStringLiteral("hello selected world"); });
    focusWhenDescribed();
    EXPECT_EQ(runTask(SelectionCapturer(desktop, notOurWindow, lastPress, 4000, 300).captureSelection()),
              "hello selected world");
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

TEST_F(DesktopInjection, SelectionCaptureReadsNothingFromAPasswordField) {
    startTarget("password");
    target->send(QStringLiteral("set password hunter2"));
    target->send(QStringLiteral("select password"));
    EXPECT_EQ(runTask(SelectionCapturer(desktop, notOurWindow, lastPress, 4000, 300).captureSelection()), "");
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

// When the accessibility interface cannot tell, and no press is known to have come after the desktop's
// selection was taken, Ctrl+C copies what the focused field has selected now: nothing from the empty line
// clicked into after selecting the text edit's words, which the window still holds as the desktop's
// selection.
struct CopyCase {
    const char* name;
    bool clickIntoTheLine;
    const char* copied;
};

void PrintTo(const CopyCase& copyCase, std::ostream* out) {
    *out << copyCase.name;
}

class SelectionCopy : public DesktopInjection, public ::testing::WithParamInterface<CopyCase> {
protected:
    testing::DesktopKeyboard keyboard;
};

TEST_P(SelectionCopy, CopiesWhatTheFocusedFieldHasSelectedWhenAccessibilityCannotTell) {
    startTarget("text");
    selectAllIn("text", QStringLiteral("copied words"));
    if (GetParam().clickIntoTheLine) {
        const QPoint line = target->centreOf("line");
        keyboard.click(line.x(), line.y());
        runUntil([&] { return target->field("focus") == QLatin1String("line"); });
    }
    FakeAccessibleText silent;  // indeterminate: the capture must copy
    const InjectionDesktop copying{SteadyClock::instance(), windows, silent, keys, clipboard, userActions};
    EXPECT_EQ(runTask(SelectionCapturer(copying, notOurWindow, lastPress, 4000, 1000).captureSelection())
                  .toStdString(),
              GetParam().copied);
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

INSTANTIATE_TEST_SUITE_P(Fields, SelectionCopy,
                         ::testing::Values(CopyCase{"SelectionInTheFocusedField", false, "copied words"},
                                           CopyCase{"SelectionLeftInAnotherField", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy owner that takes most of the limit for each answer still hands over its selection with the moment
// it took it: the text and the moment are two answers, and each has the whole limit.
TEST_F(DesktopInjection, ABusyOwnersSelectionComesWithTheMomentItWasTaken) {
    startTarget("line", {QStringLiteral("--slow-selection-answers-ms"), QStringLiteral("700")});
    selectAllIn("line", QStringLiteral("busy words"), 5s);

    const std::optional<SelectedText> primary = runTask(clipboard.primarySelection(1000ms), 30s);
    ASSERT_TRUE(primary) << "the owner's answer came within the limit";
    EXPECT_EQ(primary->text, QStringLiteral("busy words"));
    EXPECT_TRUE(primary->takenAt) << "the moment was given up on";
}

// An owner that refuses to tell when it took PRIMARY, or tells it malformed, or as "the current time" (0),
// still hands over its selection with that moment: the X server's own record of it.
class UntoldMoment : public DesktopInjection, public ::testing::WithParamInterface<const char*> {};

TEST_P(UntoldMoment, IsTheServersRecord) {
    startTarget("line", {QStringLiteral("--timestamp-answer"), QString::fromLatin1(GetParam())});
    selectAllIn("line", QStringLiteral("chosen words"));
    const std::optional<SelectedText> primary = runTask(clipboard.primarySelection(1s));
    ASSERT_TRUE(primary);
    ASSERT_TRUE(primary->takenAt) << "the moment is not known";
    EXPECT_NE(primary->takenAt->milliseconds, 12345U) << "the owner's word was taken over the server's";
}

INSTANTIATE_TEST_SUITE_P(Answers, UntoldMoment,
                         ::testing::Values("refused", "timestamp", "malformed", "zero"),
                         [](const auto& info) { return std::string(info.param); });

// A key of the user's, pressed or let go `at` this long after our text was sent on its way (at 0: before).
struct UsersKey {
    std::chrono::milliseconds at;
    std::uint16_t key;
    bool pressed;
};

constexpr std::uint16_t control = 59, alt = 58, rightAlt = 61, keyS = 1, keyL = 37, keyD = 2;

std::vector<UsersKey> pressedInTurn(std::initializer_list<std::uint16_t> keys,
                                    std::chrono::milliseconds apart, std::chrono::milliseconds heldAtLeast) {
    std::vector<UsersKey> steps;
    std::chrono::milliseconds at{0};
    for (const std::uint16_t key : keys) {
        steps.push_back({at, key, true});
        at += apart;
    }
    at = std::max(at, heldAtLeast);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        steps.push_back({at, *key, false});
        at += apart;
    }
    return steps;
}

struct HeldKeysCase {
    const char* name;
    StrategyKind strategy;
    std::vector<UsersKey> keys;
    // While the user holds keys the field does not change: from the first step to the last it stays
    // empty, or within `quiet`, when set, it stays as it was.
    std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> quiet;
    bool delivered = true;  // false: the keys stay down past the strategy's wait, and it gives up
    int saves = 0;          // what Ctrl+S did in the application
};

void PrintTo(const HeldKeysCase& heldKeysCase, std::ostream* out) {
    *out << heldKeysCase.name;
}

class KeysTheUserHolds : public DesktopInjection, public ::testing::WithParamInterface<HeldKeysCase> {};

// The user's keys (real XTEST keys, another client's) go down and up while our text is on its way: none
// is ever let go by us (the server's key state shows each down until the user lets go), what the user's
// shortcut does happens without us (Ctrl+S saves, no letter leaks into the field), and none of our keys
// goes out while one of theirs is down: the text waits, whole, or goes another way past the wait.
TEST_P(KeysTheUserHolds, StayDownAndOurKeysWaitForThem) {
    const HeldKeysCase& heldKeys = GetParam();
    const QString text = QStringLiteral("the dictated words go here whole and once");
    startTarget("line");
    const FocusSnapshot snapshot = focusWhenDescribed();
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    testing::DesktopKeyboard user;

    std::set<std::uint16_t> held;
    QStringList letGo;
    std::size_t stepsDone = 0;
    const auto step = [&](const UsersKey& key) {
        char down[32] = {};
        XQueryKeymap(display.get(), down);
        for (const std::uint16_t heldKey : held) {
            const KeyCode keycode = *x11KeycodeFromMac(heldKey);
            if ((down[keycode / 8] & (1 << (keycode % 8))) == 0) {
                letGo << QStringLiteral("key %1 up at %2 ms").arg(heldKey).arg(key.at.count());
            }
        }
        if (key.pressed) {
            user.press(key.key);
            held.insert(key.key);
        } else {
            user.release(key.key);
            held.erase(key.key);
        }
        user.sync();
        ++stepsDone;
    };
    const auto [quietFrom, quietTo] =
        heldKeys.quiet.value_or(std::pair{heldKeys.keys.front().at, heldKeys.keys.back().at});
    QStringList fieldWhileHeld;
    QObject steps;
    for (const UsersKey& key : heldKeys.keys) {
        if (key.at == 0ms) {
            step(key);
        } else {
            QTimer::singleShot(key.at, &steps, [&step, key] { step(key); });
        }
    }
    for (const std::chrono::milliseconds at : {quietFrom + 100ms, quietTo - 20ms}) {
        QTimer::singleShot(at, &steps, [&] { fieldWhileHeld << target->field("line"); });
    }

    std::optional<QString> failure;
    try {
        runTask(makeStrategy(heldKeys.strategy, desktop)->inject(text, snapshot, {}), 30s);
    } catch (const InjectionError& error) {
        failure = error.reason();
    }
    runUntil([&] { return stepsDone == heldKeys.keys.size() && fieldWhileHeld.size() == 2; }, 10s);
    testing::runFor(300ms);

    EXPECT_TRUE(letGo.isEmpty()) << letGo.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fieldWhileHeld.value(0), fieldWhileHeld.value(1))
        << "our keys went out while the user held keys";
    if (!heldKeys.quiet) {
        EXPECT_EQ(fieldWhileHeld.value(0), QString()) << "our keys went out while the user held keys";
    }
    EXPECT_EQ(target->field("saves").toInt(), heldKeys.saves);
    if (heldKeys.delivered) {
        EXPECT_EQ(failure, std::nullopt);
        try {
            runUntil([&] { return target->field("line") == text; }, 5s);
        } catch (const testing::WaitTimedOut&) {
        }
        EXPECT_EQ(target->field("line"), text);
    } else {
        EXPECT_EQ(failure, QString::fromLatin1(reasonKeysHeld));
        EXPECT_EQ(target->field("line"), QString());
    }
    EXPECT_EQ(runTask(clipboard.text()), usersText);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, KeysTheUserHolds,
    ::testing::Values(HeldKeysCase{"CtrlSDuringAPaste", StrategyKind::clipboard,
                                   pressedInTurn({control, keyS}, 80ms, 0ms), std::nullopt, true, 1},
                      HeldKeysCase{"TheWandAsAPersonPressesItDuringAPaste", StrategyKind::clipboard,
                                   pressedInTurn({control, keyL}, 80ms, 400ms), std::nullopt},
                      HeldKeysCase{"HandsFreeAsAPersonPressesItDuringAPaste", StrategyKind::clipboard,
                                   pressedInTurn({control, alt, keyD}, 80ms, 0ms), std::nullopt},
                      HeldKeysCase{"CtrlSDuringATyping", StrategyKind::keystrokes,
                                   pressedInTurn({control, keyS}, 80ms, 0ms), std::nullopt, true, 1},
                      HeldKeysCase{"AltPressedInTheMiddleOfATyping",
                                   StrategyKind::keystrokes,
                                   {{150ms, alt, true}, {650ms, alt, false}},
                                   std::pair{150ms, 650ms}},
                      HeldKeysCase{"RightAltHeldPastThePastesWait",
                                   StrategyKind::clipboard,
                                   {{0ms, rightAlt, true}, {1700ms, rightAlt, false}},
                                   std::nullopt,
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's keys, once let go (real XTEST keys, another client's), on our own clock: after modifiers alone
// (a push-to-talk key, Ctrl and Alt) our keys may go out at once; after a key that types, only once the
// user's keys have been still for a while, as a person typing on may press the next one any moment.
struct LetGoCase {
    const char* name;
    std::vector<std::uint16_t> keys;
    bool typing;
};

void PrintTo(const LetGoCase& letGoCase, std::ostream* out) {
    *out << letGoCase.name;
}

class KeysTheUserLetsGo : public ::testing::TestWithParam<LetGoCase> {};

TEST_P(KeysTheUserLetsGo, LeaveOurKeysWaitingOnlyAfterAKeyThatTypes) {
    ManualClock clock;
    SynthesizedTyping ownTyping;
    XTestSyntheticKeys keys(clock, ownTyping);
    testing::DesktopKeyboard user;
    const auto readiness = [&] {
        return runTask(keys.prepare(0ms, {}));
    };
    for (const std::uint16_t key : GetParam().keys) {
        user.press(key);
    }
    user.sync();
    EXPECT_EQ(readiness(), KeyboardReadiness::keysHeld);
    for (auto key = GetParam().keys.rbegin(); key != GetParam().keys.rend(); ++key) {
        user.release(*key);
    }
    user.sync();
    EXPECT_EQ(readiness(), GetParam().typing ? KeyboardReadiness::keysHeld : KeyboardReadiness::ready);
    clock.advance(usersKeysStillFor);
    EXPECT_EQ(readiness(), KeyboardReadiness::ready);
}

INSTANTIATE_TEST_SUITE_P(Desktop, KeysTheUserLetsGo,
                         ::testing::Values(LetGoCase{"PushToTalk", {rightAlt}, false},
                                           LetGoCase{"ControlAndAlt", {control, alt}, false},
                                           LetGoCase{"ALetter", {keyL}, true},
                                           LetGoCase{"TheWand", {control, keyL}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends both texts one right after the other, the second while the first is still on its way.
QCoro::Task<> injectBoth(TextInjector injector, QString first, QString second, FocusSnapshot snapshot) {
    QCoro::Task<TextInjector::Outcome> firstInjection = injector.inject(std::move(first), snapshot);
    QCoro::Task<TextInjector::Outcome> secondInjection = injector.inject(std::move(second), snapshot);
    co_await std::move(firstInjection);
    co_await std::move(secondInjection);
}

// Two dictations' texts typed key by key, the second sent while the first is still typed: each arrives
// whole, in the order they came.
TEST_F(DesktopInjection, TwoTextsTypedKeyByKeyNeverInterleave) {
    startTarget("line");
    const FocusSnapshot snapshot = focusWhenDescribed();
    const TextInjector injector(
        TextInjector::Strategies{std::make_shared<KeystrokesInjectionStrategy>(desktop, 120)});
    const QString first = QStringLiteral("the first dictation, ");
    const QString second = QStringLiteral("and the second one");
    runTask(injectBoth(injector, first, second, snapshot), 30s);
    try {
        runUntil([&] { return target->field("line").size() >= first.size() + second.size(); }, 5s);
    } catch (const testing::WaitTimedOut&) {
    }
    EXPECT_EQ(target->field("line"), first + second);
}

}  // namespace
}  // namespace pelm
