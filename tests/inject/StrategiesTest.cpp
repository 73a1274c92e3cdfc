#include <gtest/gtest.h>

#include "inject/InjectTestSupport.h"
#include "inject/InjectionError.h"
#include "inject/InjectionStrategies.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

using testing::driveTask;
using testing::failureOf;
using testing::FakeDesktop;
using testing::targetPid;

const ClipboardContents usersClipboard{
    ClipboardItem{{QStringLiteral("text/plain"), QByteArray("secret")},
                  {QStringLiteral("text/html"), QByteArray("<b>secret</b>")}},
    ClipboardItem{{QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}}};

class Strategies : public ::testing::Test, protected FakeDesktop {
protected:
    Strategies() {
        clipboard.contents = usersClipboard;
        keys.clock = &clock;
    }

    QString run(const InjectionStrategy& strategy, QString text, FocusSnapshot snapshot,
                std::stop_token stop = {}) {
        return failureOf(clock, strategy.inject(std::move(text), std::move(snapshot), stop));
    }

    // The same for a strategy that may wait minutes, the clock moving in larger steps.
    QString runLong(const InjectionStrategy& strategy, QString text, FocusSnapshot snapshot,
                    std::stop_token stop = {}) {
        try {
            driveTask(clock, strategy.inject(std::move(text), std::move(snapshot), stop), 50ms, 20min);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("no error");
    }

    // The target fetches the clipboard `delay` after Ctrl+V.
    void targetFetchesAfter(Clock::Duration delay) {
        keys.onShortcut = [this, delay](EditShortcut) {
            fetchAlarm_ =
                clock.setAlarm(clock.now() + delay, [this] { pasted = clipboard.fetch(targetPid); });
        };
    }

    // Another process fetches whatever is offered at once, and again every `period` while it is offered.
    void managerFetchesEvery(Clock::Duration period) {
        clipboard.onOffer = [this, period] {
            managerFetch(period);
        };
    }

    QString pasted;
    // Another application the user pastes in.
    static constexpr std::int32_t otherPid = 78;
    QStringList managerGot_;
    std::unique_ptr<Clock::Alarm> fetchAlarm_;

private:
    static constexpr std::int32_t managerPid = 77;

    void managerFetch(Clock::Duration period) {
        managerGot_.append(clipboard.fetch(managerPid));
        managerAlarm_ = clock.setAlarm(clock.now() + period, [this, period] { managerFetch(period); });
    }

    std::unique_ptr<Clock::Alarm> managerAlarm_;
};

TEST_F(Strategies, WithoutTargetOnlyTheCopySucceedsAndTheClipboardIsUntouched) {
    const FocusSnapshot& none = FocusSnapshot::empty();
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "hi", none),
              "unsupported: captured target is no longer available");
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "hi", none),
              "unsupported: captured target is no longer available");
    EXPECT_EQ(run(AXInjectionStrategy(desktop()), "hi", none),
              "unsupported: AX target missing or not settable");
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(keys.shortcuts.empty() && keys.typed.empty());

    EXPECT_EQ(run(ClipboardCopyInjectionStrategy(desktop()), "hi", none), "no error");
    EXPECT_EQ(clipboard.plainText(), "hi");
}

TEST_F(Strategies, EmptyTextDoesNothing) {
    const FocusSnapshot snapshot = targetSnapshot();
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "", snapshot), "no error");
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "", snapshot), "no error");
    EXPECT_EQ(run(ClipboardCopyInjectionStrategy(desktop()), "", snapshot), "no error");
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_EQ(windows.activationRequests, 0);
}

TEST_F(Strategies, TargetThatQuitOrNeverActivatesIsNoLongerAvailable) {
    windows.withWindows.clear();
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "hi", targetSnapshot()),
              "unsupported: captured target is no longer available");

    windows.withWindows.insert(targetPid);
    windows.activatesOnRequest = false;
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "hi", targetSnapshot()),
              "unsupported: captured target is no longer available");
    EXPECT_EQ(clock.now() - start, 200ms);
    EXPECT_EQ(windows.activationRequests, 1);
    EXPECT_EQ(clipboard.changes, 0u);
}

// The text goes to the target alone: a clipboard manager copying each new content, or the user pasting in
// another application, gets the user's clipboard from the first moment; once the target took the text it
// still gets it until the user acts, however late it asks again, then the user's clipboard too, whatever
// the accessibility interface said of the field.
struct TakenPasteCase {
    const char* name;
    bool fieldTakesAXText;
    Clock::Duration targetAsksAfter;
};

class TakenPaste : public Strategies, public ::testing::WithParamInterface<TakenPasteCase> {};

TEST_P(TakenPaste, GoesToTheTargetAloneAndTheUsersClipboardStaysEveryoneElses) {
    managerFetchesEvery(100ms);
    QStringList othersGot;
    keys.onShortcut = [&](EditShortcut) {
        othersGot.append(clipboard.fetch(otherPid));
        fetchAlarm_ = clock.setAlarm(clock.now() + GetParam().targetAsksAfter, [&] {
            othersGot.append(clipboard.fetch(otherPid));
            pasted = clipboard.fetch(targetPid);
        });
    };
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated",
                  targetSnapshot(GetParam().fieldTakesAXText)),
              "no error");
    EXPECT_EQ(pasted, "dictated");
    EXPECT_EQ(othersGot, (QStringList{"secret", "secret"}));
    EXPECT_EQ(managerGot_, QStringList(managerGot_.size(), QStringLiteral("secret")));
    EXPECT_EQ(clipboard.contents, usersClipboard);
    EXPECT_GE(clock.now() - start, 200ms);
    ASSERT_TRUE(clipboard.paste && clipboard.paste->end);
    EXPECT_EQ(*clipboard.paste->end, Clipboard::PasteEnd::taken);
    clock.advance(5s);
    EXPECT_EQ(clipboard.fetch(targetPid), "dictated") << "the same paste asking again, late";
    clipboard.userActs();
    EXPECT_EQ(clipboard.fetch(targetPid), "secret");
}

INSTANTIATE_TEST_SUITE_P(Table, TakenPaste,
                         ::testing::Values(TakenPasteCase{"atOnce", true, 30ms},
                                           TakenPasteCase{"slowTarget", true, 800ms},
                                           TakenPasteCase{"fieldWithoutAXText", false, 30ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Strategies, PasteNobodyAskedForFailsAndTheTargetsLatePasteGetsNothingThenTheUsersClipboard) {
    // The manager's fetches, before the key and after it, are no paste.
    managerFetchesEvery(100ms);
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: no application fetched the pasted text");
    EXPECT_EQ(clock.now() - start, ClipboardInjectionStrategy::fetchWait);
    // The next strategy delivers the text: a paste the target runs late inserts neither it again nor the
    // user's old clipboard; everyone else has the user's clipboard.
    ASSERT_TRUE(clipboard.paste && clipboard.paste->end);
    EXPECT_EQ(*clipboard.paste->end, Clipboard::PasteEnd::givenUp);
    clock.advance(7s);
    EXPECT_EQ(clipboard.fetch(targetPid), "") << "the target's paste run late";
    EXPECT_EQ(clipboard.fetch(otherPid), "secret");
    EXPECT_EQ(clipboard.contents, usersClipboard);
    clipboard.userActs();
    EXPECT_EQ(clipboard.fetch(targetPid), "secret") << "the user's own paste";
}

// A target that asked just before the deadline, whose request the clipboard's server answered but has not
// told of yet, took the paste: the text is not delivered a second time.
TEST_F(Strategies, ATargetAnsweredAtTheDeadlineTookThePaste) {
    keys.onShortcut = [&](EditShortcut) {
        fetchAlarm_ = clock.setAlarm(clock.now() + ClipboardInjectionStrategy::fetchWait - 5ms,
                                     [&] { clipboard.paste->answeredUntold = true; });
    };
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()), "no error");
    ASSERT_TRUE(clipboard.paste && clipboard.paste->end);
    EXPECT_EQ(*clipboard.paste->end, Clipboard::PasteEnd::taken);
}

// A target that reads each new clipboard content as it comes (a clipboard list) gets the text at the
// paste's new owner; that read, before the paste key, is no paste: only a fetch after the key is.
TEST_F(Strategies, ATargetsReadOfTheNewContentBeforeThePasteKeyIsNoPaste) {
    QStringList followed;
    clipboard.onOffer = [&] {
        followed.append(clipboard.fetch(targetPid));
    };
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: no application fetched the pasted text");
    EXPECT_EQ(followed, QStringList{"dictated"});

    targetFetchesAfter(30ms);
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()), "no error");
    EXPECT_EQ(pasted, "dictated");
}

// A delivery after the given-up paste went unconfirmed, and the text is left on the clipboard for the
// user: the target's late paste still gets nothing, not the text a second time.
TEST_F(Strategies, TextLeftOnTheClipboardAfterAGivenUpPasteKeepsTheTargetsLatePasteEmpty) {
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: no application fetched the pasted text");
    EXPECT_EQ(run(ClipboardCopyInjectionStrategy(desktop()), "dictated", targetSnapshot()), "no error");
    EXPECT_EQ(clipboard.fetch(targetPid), "");
    EXPECT_EQ(clipboard.fetch(otherPid), "dictated");
    clipboard.userActs();
    EXPECT_EQ(clipboard.fetch(targetPid), "dictated");
}

// A paste key goes out only where it pastes. A terminal's Ctrl+V is a control character for the program in
// it: a terminal gets its own paste key, or none at all (told by its pseudo-terminals, its class naming only
// its key). Elsewhere Ctrl+V goes only to editable text, or to a web browser whose page is off the
// accessibility bus; an editor drawing its own text (Emacs scrolls on Ctrl+V, gvim reads a character code)
// gets none. The user's clipboard comes back after a paste, and is not touched where none goes out.
struct PasteKeyCase {
    const char* name;
    const char* windowClass;
    bool hostsTerminal;
    bool webBrowser;
    std::optional<FocusedElement> focused;
    const char* failure;
    std::vector<EditShortcut> shortcuts;
};

class PasteKeyOfTheTarget : public Strategies, public ::testing::WithParamInterface<PasteKeyCase> {};

TEST_P(PasteKeyOfTheTarget, IsItsOwnPasteKeyOrNoneWithTheClipboardLeftAlone) {
    const QString windowClass = QString::fromUtf8(GetParam().windowClass);
    windows.front = FrontApplication{targetPid, windowClass, windowClass, GetParam().hostsTerminal,
                                     GetParam().webBrowser};
    accessibility.focused = GetParam().focused;
    targetFetchesAfter(30ms);
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "ls -l",
                  FocusCapturer(windows, accessibility).capture()),
              GetParam().failure);
    EXPECT_EQ(keys.shortcuts, GetParam().shortcuts);
    EXPECT_EQ(clipboard.contents, usersClipboard);
    if (GetParam().shortcuts.empty()) {
        EXPECT_EQ(clipboard.changes, 0u) << "the clipboard was taken for no paste";
    } else {
        EXPECT_EQ(pasted, "ls -l");
    }
}

constexpr const char* noPasteKey = "unsupported: the terminal has no key that pastes the clipboard";
constexpr const char* ctrlVUnknown =
    "unsupported: the focused element is not known to paste on Ctrl+V (no editable text, no web browser)";
const AccessibleElement element{QStringLiteral(":1.7"), QStringLiteral("/element")};
const FocusedElement editableText{element, targetPid, false, true};
const FocusedElement drawingArea{element, targetPid, false, false};

INSTANTIATE_TEST_SUITE_P(
    Table, PasteKeyOfTheTarget,
    ::testing::Values(
        PasteKeyCase{"xterm", "XTerm", true, false, std::nullopt, noPasteKey, {}},
        PasteKeyCase{"xtermUnderAClassOfItsOwn", "MyTerm", true, false, std::nullopt, noPasteKey, {}},
        PasteKeyCase{"terminalWithoutAClass", "", true, false, std::nullopt, noPasteKey, {}},
        PasteKeyCase{"xfce4Terminal",
                     "Xfce4-terminal",
                     true,
                     false,
                     std::nullopt,
                     "no error",
                     {EditShortcut::terminalPaste}},
        PasteKeyCase{"editableText", "Kwrite", false, false, editableText, "no error", {EditShortcut::paste}},
        PasteKeyCase{"editorDrawingItsOwnText", "Emacs", false, false, drawingArea, ctrlVUnknown, {}},
        PasteKeyCase{"nothingOnTheAccessibilityBus", "Wish", false, false, std::nullopt, ctrlVUnknown, {}},
        PasteKeyCase{"webBrowserWithoutItsPageOnTheBus",
                     "Chromium",
                     false,
                     true,
                     std::nullopt,
                     "no error",
                     {EditShortcut::paste}}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither a paste nor keys go to our own window: its focused button would take each space as a press.
TEST_F(Strategies, PasteAndKeysIntoPelmsOwnWindowAreRefusedBeforeTouchingTheClipboardOrKeys) {
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated words", ownWindowSnapshot()),
              "unsupported: Pelm cannot paste into its own window");
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "dictated words", ownWindowSnapshot()),
              "unsupported: Pelm sends no keys to its own window");
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(keys.shortcuts.empty() && keys.typed.empty());
    EXPECT_EQ(keys.preparations, 0);
}

TEST_F(Strategies, OwnFieldPutsTheTextIntoTheFocusedFieldOrFailsWhenTheFocusTakesNoText) {
    EXPECT_EQ(run(OwnFieldInjectionStrategy(ownWindow), "dictated words", ownWindowSnapshot()), "no error");
    EXPECT_EQ(ownWindow.inserted, QStringList{"dictated words"});

    ownWindow.takesText = false;
    EXPECT_EQ(run(OwnFieldInjectionStrategy(ownWindow), "more words", ownWindowSnapshot()),
              "unsupported: the focus in Pelm's window takes no text");
    EXPECT_EQ(ownWindow.inserted, QStringList{"dictated words"});
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(keys.shortcuts.empty() && keys.typed.empty());
}

TEST_F(Strategies, EmptyClipboardIsEmptyAgainAfterThePaste) {
    clipboard.contents.clear();
    targetFetchesAfter(10ms);
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()), "no error");
    EXPECT_EQ(pasted, "dictated");
    EXPECT_TRUE(clipboard.contents.empty());
}

struct KeyFailureCase {
    const char* name;
    KeySendResult result;
    const char* error;
};

class PasteKeyFailure : public Strategies, public ::testing::WithParamInterface<KeyFailureCase> {};

TEST_P(PasteKeyFailure, RestoresTheClipboard) {
    keys.shortcutResult = GetParam().result;
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot(false)),
              GetParam().error);
    EXPECT_EQ(clipboard.contents, usersClipboard);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasteKeyFailure,
    ::testing::Values(KeyFailureCase{"noDisplay", KeySendResult::unavailable, "CGEventSource unavailable"},
                      KeyFailureCase{"noKey", KeySendResult::keyMissing, "CGEvent creation failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Strategies, GrabbedKeyboardFailsBeforeTouchingTheClipboard) {
    keys.readiness = KeyboardReadiness::grabbed;
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: the keyboard is still grabbed");
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "dictated", targetSnapshot()),
              "unsupported: the keyboard is still grabbed");
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(keys.shortcuts.empty() && keys.typed.empty());
}

// The user presses keys while ours are due: each time, ours wait until the keyboard is ready again and go
// out then, each once; a key still down past the wait makes the strategy give up with that reason.
TEST_F(Strategies, KeysOfTheUsersPauseOursWhichThenGoOutOnce) {
    targetFetchesAfter(10ms);
    keys.keysHeldFor = 1;
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()), "no error");
    EXPECT_EQ(keys.shortcuts.size(), 1u);
    EXPECT_EQ(pasted, "dictated");
    EXPECT_EQ(keys.preparations, 2);

    keys.preparations = 0;
    keys.onCharacter = [this](const QString&) {
        if (keys.typed.size() == 2) {
            keys.keysHeldFor = 3;
        }
    };
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "abcdef", targetSnapshot()), "no error");
    EXPECT_EQ(keys.typed, (std::vector<QString>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(keys.preparations, 4);
}

TEST_F(Strategies, KeysTheUserHoldsPastThePastesWaitEndItAndTouchNothing) {
    keys.readiness = KeyboardReadiness::keysHeld;
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: the user still holds keys");
    EXPECT_EQ(clipboard.changes, 0u);
    EXPECT_TRUE(keys.shortcuts.empty());

    // Ready at first, then held at the paste's key.
    keys.readiness = KeyboardReadiness::ready;
    keys.keysHeldFor = 1;
    keys.onShortcut = nullptr;
    const auto heldFromNowOn = [this] {
        keys.readiness = KeyboardReadiness::keysHeld;
    };
    clipboard.onOffer = heldFromNowOn;
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", targetSnapshot()),
              "unsupported: the user still holds keys");
    EXPECT_EQ(clipboard.contents, usersClipboard);
}

// A text to be typed while the user holds a key (push-to-talk held for the next dictation, a modifier)
// waits for it, before its first character or in its middle, and then arrives whole; before its first
// character it gives up only past heldKeysWaitBeforeTyping, typing nothing, and once begun it never does.
struct HeldKeysCase {
    const char* name;
    std::size_t heldAfterCharacters;  // the user presses the key once this many characters are typed
    Clock::Duration heldFor;
    const char* failure;
    std::size_t typed;
};

class KeysHeldWhenTheTextIsTyped : public Strategies, public ::testing::WithParamInterface<HeldKeysCase> {};

TEST_P(KeysHeldWhenTheTextIsTyped, AreWaitedForAndTheTextIsNeverCut) {
    const HeldKeysCase& held = GetParam();
    const auto pressNow = [this, &held] {
        keys.heldUntil = clock.now() + held.heldFor;
    };
    if (held.heldAfterCharacters == 0) {
        pressNow();
    }
    keys.onCharacter = [&](const QString&) {
        if (keys.typed.size() == held.heldAfterCharacters) {
            pressNow();
        }
    };
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(runLong(KeystrokesInjectionStrategy(desktop(), 120), "abcdef", targetSnapshot()), held.failure);
    EXPECT_EQ(keys.typed.size(), held.typed);
    if (held.typed == 6) {
        EXPECT_GE(clock.now() - start, held.heldFor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeysHeldWhenTheTextIsTyped,
    ::testing::Values(HeldKeysCase{"pushToTalkHeldBeforeTheFirstCharacter", 0, 45s, "no error", 6},
                      HeldKeysCase{"heldPastTheWaitBeforeTheFirstCharacter", 0, heldKeysWaitBeforeTyping + 1s,
                                   "withheld: Key held down — text in History", 0},
                      HeldKeysCase{"heldInTheMiddleFarLongerThanTheWaitBeforeTyping", 2,
                                   heldKeysWaitBeforeTyping + 5min, "no error", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A text is typed into its target alone. A user who went on in another window (a key or a click since the
// dictation began) keeps the focus: the typing waits, before its first character or between two, and goes
// on whole once they are back; if they stay away past waitForUsersReturn the rest is withheld, and the user
// told. Where the focus went without the user, the target gets it back.
struct ElsewhereCase {
    const char* name;
    std::size_t leavesAfterCharacters;
    bool byTheUser;
    Clock::Duration awayFor;
    const char* failure;
    std::size_t typed;
    bool activated;
};

class FocusElsewhereDuringTheTyping : public Strategies, public ::testing::WithParamInterface<ElsewhereCase> {
protected:
    void leave() {
        if (GetParam().byTheUser) {
            userActions.clicked();
        }
        windows.front = FrontApplication{otherPid, QStringLiteral("Other"), QStringLiteral("Other")};
        returnAlarm_ = clock.setAlarm(clock.now() + GetParam().awayFor, [this] {
            windows.front = FrontApplication{targetPid, {}, {}};
        });
    }

    std::unique_ptr<Clock::Alarm> returnAlarm_;
};

TEST_P(FocusElsewhereDuringTheTyping, NoCharacterLandsElsewhereAndTheUsersFocusIsTheirs) {
    const ElsewhereCase& elsewhere = GetParam();
    windows.withWindows.insert(otherPid);
    windows.front = FrontApplication{targetPid, {}, {}};
    const FocusSnapshot snapshot = targetSnapshot();
    if (elsewhere.leavesAfterCharacters == 0) {
        leave();
    }
    std::vector<std::int32_t> landedIn;
    keys.onCharacter = [&](const QString&) {
        landedIn.push_back(windows.front.pid);
        if (keys.typed.size() == elsewhere.leavesAfterCharacters) {
            leave();
        }
    };
    EXPECT_EQ(runLong(KeystrokesInjectionStrategy(desktop(), 120), "abcdef", snapshot), elsewhere.failure);
    EXPECT_EQ(keys.typed.size(), elsewhere.typed);
    EXPECT_EQ(landedIn, std::vector<std::int32_t>(elsewhere.typed, targetPid));
    EXPECT_EQ(windows.activationRequests > 0, elsewhere.activated);
}

constexpr const char* stayedAway =
    "withheld: Window left — text in History";

INSTANTIATE_TEST_SUITE_P(Table, FocusElsewhereDuringTheTyping,
                         ::testing::Values(ElsewhereCase{"userLeftBeforeTheFirstCharacterAndCameBack", 0,
                                                         true, 20s, "no error", 6, false},
                                           ElsewhereCase{"userLeftInTheMiddleAndCameBack", 2, true, 20s,
                                                         "no error", 6, false},
                                           ElsewhereCase{"userStayedAwayBeforeTheFirstCharacter", 0, true,
                                                         waitForUsersReturn + 1s, stayedAway, 0, false},
                                           ElsewhereCase{"userStayedAwayFromTheMiddleOn", 2, true,
                                                         waitForUsersReturn + 1s, stayedAway, 2, false},
                                           ElsewhereCase{"focusTakenWithoutTheUserIsTakenBack", 2, false, 1h,
                                                         "no error", 6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A paste takes no focus either from a user who went on: it gives way to the ways that need none, or wait.
TEST_F(Strategies, APasteLeavesTheUserInTheWindowTheyWentOnInWithTheClipboardUntouched) {
    windows.withWindows.insert(otherPid);
    const FocusSnapshot snapshot = targetSnapshot();
    userActions.keyPressed(true, clock.now());
    windows.front = FrontApplication{otherPid, {}, {}};
    EXPECT_EQ(run(ClipboardInjectionStrategy(desktop(), 200), "dictated", snapshot),
              "unsupported: the user went on in another window");
    EXPECT_EQ(windows.activationRequests, 0);
    EXPECT_TRUE(keys.shortcuts.empty());
    EXPECT_EQ(clipboard.changes, 0u);
}

// A stop while the typing waits for the user's keys ends it there: before the first character with
// nothing typed.
TEST_F(Strategies, AStopWhileTheTypingWaitsForTheUsersKeysEndsIt) {
    std::stop_source stop;
    keys.heldUntil = clock.now() + 1h;
    const auto stopAlarm = clock.setAlarm(clock.now() + 20s, [&] { stop.request_stop(); });
    EXPECT_EQ(runLong(KeystrokesInjectionStrategy(desktop(), 120), "abc", targetSnapshot(), stop.get_token()),
              "cancelled");
    EXPECT_TRUE(keys.typed.empty());
}

TEST_F(Strategies, KeystrokesTypeEachCharacterWithAPauseAfterIt) {
    const Clock::TimePoint start = clock.now();
    EXPECT_EQ(
        run(KeystrokesInjectionStrategy(desktop(), 120), QStringLiteral("é👍🏽\nx"), targetSnapshot()),
        "no error");
    EXPECT_EQ(keys.typed, (std::vector<QString>{QStringLiteral("é"), QStringLiteral("👍🏽"),
                                                QStringLiteral("\n"), QStringLiteral("x")}));
    EXPECT_EQ(keys.preparations, 1);
    // One pause of 8,333,333 ns after each of the four characters (the test clock moves in 1 ms steps).
    EXPECT_GE(clock.now() - start, 4 * std::chrono::nanoseconds(8'333'333));
    EXPECT_LT(clock.now() - start, 4 * std::chrono::nanoseconds(8'333'333) + 4ms);
}

TEST_F(Strategies, CancelledTypingStopsAfterTheCurrentCharacter) {
    std::stop_source stop;
    keys.onCharacter = [&](const QString&) {
        if (keys.typed.size() == 2) {
            stop.request_stop();
        }
    };
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "abcdef", targetSnapshot(), stop.get_token()),
              "cancelled");
    EXPECT_EQ(keys.typed.size(), 2u);
}

TEST_F(Strategies, TypingStoppedBeforeItBeganTypesNothingAndTakesItsTimePerCharacter) {
    std::stop_source stop;
    stop.request_stop();
    const KeystrokesInjectionStrategy keystrokes(desktop(), 120);
    EXPECT_EQ(run(keystrokes, "abcdef", targetSnapshot(), stop.get_token()), "cancelled");
    EXPECT_TRUE(keys.typed.empty());
    EXPECT_EQ(keystrokes.typingTime(QStringLiteral("é👍🏽\nx")),
              4 * std::chrono::nanoseconds(8'333'333));
}

TEST_F(Strategies, KeystrokeFailuresNameTheCause) {
    keys.typingResult = KeySendResult::keyMissing;
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "a", targetSnapshot()),
              "CGEvent creation failed");
    keys.readiness = KeyboardReadiness::unavailable;
    EXPECT_EQ(run(KeystrokesInjectionStrategy(desktop(), 120), "a", targetSnapshot()),
              "CGEventSource unavailable");
    EXPECT_THROW(KeystrokesInjectionStrategy(desktop(), 0), std::invalid_argument);
}

TEST_F(Strategies, AccessibilitySetsTheTextOnTheRecordedElement) {
    EXPECT_EQ(run(AXInjectionStrategy(desktop()), "dictated", targetSnapshot()), "no error");
    ASSERT_EQ(accessibility.inserted.size(), 1u);
    EXPECT_EQ(accessibility.inserted[0].first, *targetSnapshot().axElement());
    EXPECT_EQ(accessibility.inserted[0].second, "dictated");

    accessibility.insertResult = -25202;
    EXPECT_EQ(run(AXInjectionStrategy(desktop()), "dictated", targetSnapshot()), "AX set failed: -25202");
    EXPECT_EQ(run(AXInjectionStrategy(desktop()), "dictated", targetSnapshot(false)),
              "unsupported: AX target missing or not settable");
}

}  // namespace
}  // namespace pelm
