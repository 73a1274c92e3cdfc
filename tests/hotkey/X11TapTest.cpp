// The hotkeys on a real X server: keys synthesized with XTEST, as a person would press them, drive the
// X11 keyboard tap, the event tap and the engine; a window in another process tells which keys reach
// other applications. Holds leave wide margins around the 150 ms minimum for a loaded machine.
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gmock/gmock.h>

#include "HotkeyScenario.h"
#include "PrivateXServer.h"
#include "core/TaskScope.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeyEngine.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyCodes.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/XTestSyntheticKeys.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/TapThreadPreemption.h"
#include "support/WindowManager.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using namespace pelm::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Q_LOGGING_CATEGORY(lcTapTest, "com.pelm.test.X11Tap")

constexpr std::uint16_t leftCtrl = 59;
constexpr std::uint16_t capsLockKey = 57;
constexpr std::uint16_t numLockKey = 0x47;  // the keypad's Clear key on a Mac, NumLock on a PC
constexpr std::uint16_t rightCtrl = 62, returnKey = 36, leftShift = 56, insertKey = 0x72;
constexpr std::uint16_t keyA = 0, keyS = 1, keyF = 3, keyH = 4, keyG = 5, keyC = 8, keyJ = 38, keyY = 16,
                        keyQ = 12, keyE = 14, key7 = 26, key8 = 28;

// The session's keyboard with another layout for as long as it lives (the session has a US one).
class KeyboardLayoutScope {
public:
    explicit KeyboardLayoutScope(const QString& layout) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {layout}), 0) << "setxkbmap failed";
    }
    ~KeyboardLayoutScope() { QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }
    KeyboardLayoutScope(const KeyboardLayoutScope&) = delete;
    KeyboardLayoutScope& operator=(const KeyboardLayoutScope&) = delete;
};

QCoro::Task<> collect(HotkeyEngine& engine, std::vector<HotkeyEvent>& heard, std::stop_token stop) {
    while (auto event = co_await engine.events().next(stop)) {
        heard.push_back(withoutGesture(*event));
    }
}

// A line edit in another process (KeyWitness.cpp), focused, that tells which keys reach it and its text.
class KeyWitness {
public:
    explicit KeyWitness(DesktopKeyboard& keyboard) : keyboard_(keyboard) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
            }
        });
        process_.start(QStringLiteral(PELM_KEY_WITNESS), {});
        runUntil([&] { return !lines_.filter(QStringLiteral("ready ")).isEmpty(); }, 20s);
        keyboard_.focus(
            lines_.filter(QStringLiteral("ready ")).first().section(QLatin1Char(' '), 1).toULong());
        runUntil([&] { return saw(QStringLiteral("focused")); });
    }
    ~KeyWitness() {
        process_.kill();
        process_.waitForFinished();
    }

    bool saw(const QString& line) const { return lines_.contains(line); }
    qsizetype count(const QString& line) const { return lines_.count(line); }

    // Its text after the last change, empty before any.
    QString text() const {
        const auto changes = lines_.filter(QRegularExpression(QStringLiteral("^text ")));
        return changes.isEmpty() ? QString() : changes.last().mid(5);
    }

    // Taps `sentinel` (a key used once) and waits for its release: every key before it has been delivered.
    void step(std::uint16_t sentinel) {
        keyboard_.tap(sentinel);
        runUntil([&] { return saw(QStringLiteral("release %1").arg(*x11KeycodeFromMac(sentinel))); });
    }

private:
    DesktopKeyboard& keyboard_;
    QProcess process_;
    QStringList lines_;
};

// An xterm whose shell copies every line typed into it to a file, focused.
class TerminalTarget {
public:
    explicit TerminalTarget(DesktopKeyboard& keyboard) : keyboard_(keyboard) {
        const QString script =
            QStringLiteral("echo $WINDOWID > '%1'; exec cat > '%2'").arg(path("window"), path("typed"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-e"),
                                                 QStringLiteral("sh"), QStringLiteral("-c"), script});
        runUntil([&] { return !read("window").trimmed().isEmpty(); }, 20s);
        window_ = read("window").trimmed().toULong();
    }
    ~TerminalTarget() {
        process_.kill();
        process_.waitForFinished();
    }

    // Gives it the keyboard focus (which the X server refuses until its window is shown).
    void focus() { keyboard_.focus(window_); }

    // Focuses it and types a line until the line reaches the file; false when it never does.
    bool focusUntilItTypes() {
        for (int attempt = 0; attempt < 100 && typed().isEmpty(); ++attempt) {
            focus();
            keyboard_.tap(keyY);
            keyboard_.tap(returnKey);
            runFor(100ms);
        }
        return !typed().isEmpty();
    }

    // The lines typed so far, each with its newline.
    QString typed() const { return read("typed"); }

private:
    QString path(const char* name) const { return directory_.filePath(QString::fromLatin1(name)); }
    QString read(const char* name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    DesktopKeyboard& keyboard_;
    QTemporaryDir directory_;
    QProcess process_;
    unsigned long window_ = 0;
};

// A window of this process at a fixed place on the screen, shown for the object's life: a line edit
// with words in it.
class ShownWindow {
public:
    ShownWindow() {
        widget_.setText(QStringLiteral("some words"));
        widget_.setWindowTitle(QStringLiteral("press target"));
        widget_.setGeometry(200, 200, 240, 120);
        widget_.show();
        runUntil([this] { return widget_.windowHandle() != nullptr && widget_.windowHandle()->isExposed(); });
    }

    QRect screenGeometry() const { return widget_.screen()->geometry(); }
    // Its inside, where an application takes a click.
    QPoint centre() const { return widget_.geometry().center(); }
    // The middle of the title bar a window manager put above it; none without one.
    std::optional<QPoint> titleBar() {
        try {
            runUntil([this] { return widget_.frameGeometry().top() < widget_.geometry().top(); }, 5s);
        } catch (const WaitTimedOut&) {
            return std::nullopt;
        }
        return QPoint(widget_.geometry().center().x(),
                      (widget_.frameGeometry().top() + widget_.geometry().top()) / 2);
    }

    QString text() const { return widget_.text(); }
    // Gives the line edit the keyboard focus and selects its words, without a press.
    void focusAndSelectAll(DesktopKeyboard& keyboard) {
        keyboard.focus(widget_.winId());
        runUntil([this] { return widget_.hasFocus(); });
        widget_.selectAll();
    }

private:
    QLineEdit widget_;
};

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isOpen()) << "no X display: run inside scripts/desktop-session";
        scope.launch(collect(engine, heard, scope.stopToken()));
    }

    void TearDown() override {
        tap.reset();
        runTask(scope.stopAndWait());
    }

    void startTap() {
        tap = std::make_unique<EventTap>(
            engine, std::make_unique<X11KeyboardTap>(clock, ownTyping, lastPress, grabs), clock,
            PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
        runTask(tap->start());
    }

    // Holds Right Alt past the minimum hold, types Q, E, 8 and 7 meanwhile (under a German layout AltGr
    // makes them altGrCharacters), and lets go.
    void typeWhileHoldingRightAlt() {
        keyboard.press(rightAlt);
        runUntil([&] { return engine.pushToTalkHeldSince().has_value(); });
        runFor(300ms);
        for (const auto key : {keyQ, keyE, key8, key7}) {
            keyboard.tap(key);
        }
        keyboard.release(rightAlt);
    }
    static inline const QString altGrCharacters = QStringLiteral("@€[{");

    void waitForEvents(std::size_t count) {
        runUntil([&] { return heard.size() >= count; });
    }

    // The moment of the next press the tap records after `before`.
    DesktopTime nextPress(std::optional<DesktopTime> before) {
        runUntil([&] { return lastPress.time() != before; });
        return *lastPress.time();
    }

    // Our injector's key events, made through the test's keyboard and noted in `typing` as the injector
    // notes its own.
    void pressAsOurs(SynthesizedTyping::Typing& typing, std::uint16_t key) {
        typing.sends({*x11KeycodeFromMac(key), true});
        keyboard.press(key);
    }
    void releaseAsOurs(SynthesizedTyping::Typing& typing, std::uint16_t key) {
        typing.sends({*x11KeycodeFromMac(key), false});
        keyboard.release(key);
    }

    // Holds Right Alt for `duration` once the tap has seen it go down.
    void holdPushToTalk(std::chrono::milliseconds duration) {
        keyboard.press(rightAlt);
        runUntil([&] { return engine.pushToTalkHeldSince().has_value(); });
        runFor(duration);
        keyboard.release(rightAlt);
        runUntil([&] { return !engine.pushToTalkHeldSince().has_value(); });
    }

    Clock& clock = SteadyClock::instance();
    DesktopKeyboard keyboard;
    SynthesizedTyping ownTyping;
    LastPress lastPress;
    std::shared_ptr<X11GrabRegistry> grabs = std::make_shared<X11GrabRegistry>();
    HotkeyEngine engine{PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults()};
    std::vector<HotkeyEvent> heard;
    TaskScope scope{lcTapTest()};
    std::unique_ptr<EventTap> tap;
};

const HotkeyEvent pttStart = SessionStart{SessionSource::ptt};
const HotkeyEvent pttStop = SessionStop{SessionSource::ptt};
const HotkeyEvent handsFreeStart = SessionStart{SessionSource::handsFree};
const HotkeyEvent handsFreeStop = SessionStop{SessionSource::handsFree};
const HotkeyEvent wandStart = SessionStart{SessionSource::wand};
const HotkeyEvent wandStop = SessionStop{SessionSource::wand};

TEST_F(X11Hotkeys, RightAltHeldPastTheMinimumStartsAndStopsPushToTalk) {
    startTap();
    holdPushToTalk(400ms);
    waitForEvents(2);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
}

TEST_F(X11Hotkeys, RightAltTappedStartsNothing) {
    startTap();
    holdPushToTalk(50ms);
    runFor(300ms);
    EXPECT_THAT(heard, IsEmpty());
}

TEST_F(X11Hotkeys, CtrlAltDTogglesHandsFreeAndEscapeCancelsIt) {
    startTap();
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    waitForEvents(1);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    waitForEvents(2);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    waitForEvents(3);
    keyboard.tap(escape);
    waitForEvents(5);
    EXPECT_THAT(heard, ElementsAre(handsFreeStart, handsFreeStop, handsFreeStart,
                                   HotkeyEvent(HandsFreeCanceled{}), handsFreeStop));
}

TEST_F(X11Hotkeys, TheWandFiresWithCapsLockAndNumLockOn) {
    startTap();
    keyboard.setLocks(true, true);
    ASSERT_TRUE(keyboard.isLocked(capsLockKey));
    ASSERT_TRUE(keyboard.isLocked(numLockKey));

    keyboard.press(leftCtrl);
    keyboard.press(keyL);
    waitForEvents(1);
    keyboard.release(leftCtrl);
    runFor(100ms);
    keyboard.release(keyL);
    waitForEvents(2);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    waitForEvents(3);

    keyboard.setLocks(false, false);
    EXPECT_THAT(heard, ElementsAre(wandStart, wandStop, handsFreeStart));
}

TEST_F(X11Hotkeys, OurInjectorsKeysAreIgnoredWhileOtherSynthesizedKeysCount) {
    startTap();
    {
        auto typing = ownTyping.begin();
        pressAsOurs(typing, rightAlt);
        runFor(400ms);
        releaseAsOurs(typing, rightAlt);  // synced: the server has processed it before the typing ends
    }
    runFor(300ms);
    EXPECT_THAT(heard, IsEmpty());
    EXPECT_FALSE(engine.pushToTalkHeldSince().has_value());

    holdPushToTalk(400ms);
    waitForEvents(2);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
}

// Our injector types in typings of its own, often less than a millisecond apart: a paste checks the
// keyboard and then presses Ctrl+V. However the tap learns of their ends and of the
// answers to its round trips, the keys pressed after them are the user's again. The tap's thread pauses
// after each round-trip request and each look for an answer not yet in, as a preempted thread does, so
// that the next typing ends, or the answer comes in, meanwhile.
TEST_F(X11Hotkeys, PushToTalkWorksAfterEachOfOurTypingsWhileTheTapsThreadIsPreempted) {
    XTestSyntheticKeys keys(clock, ownTyping);
    struct Typing {
        const char* name;
        std::function<void()> type;
    };
    const Typing typings[] = {
        {"a paste",
         [&] {
             ASSERT_EQ(runTask(keys.prepare(1s, {})), KeyboardReadiness::ready);
             ASSERT_EQ(runTask(keys.sendShortcut(EditShortcut::paste)), KeySendResult::sent);
         }},
        {"characters, one typing each",
         [&] {
             ASSERT_EQ(runTask(keys.typeCharacter(QStringLiteral("abc"))), KeySendResult::sent);
         }},
        {"a typing still going on when the first one's round trip is answered, with Right Alt in it",
         [&] {
             {
                 auto first = ownTyping.begin();
                 pressAsOurs(first, keyF);
                 releaseAsOurs(first, keyF);
             }
             auto second = ownTyping.begin();
             runFor(30ms);
             pressAsOurs(second, rightAlt);
             runFor(200ms);
             releaseAsOurs(second, rightAlt);
         }},
    };
    const testing::TapThreadPause preempted(3ms);
    startTap();
    std::size_t expected = 0;
    for (const Typing& typing : typings) {
        SCOPED_TRACE(typing.name);
        for (int round = 0; round < 10; ++round) {
            typing.type();
            holdPushToTalk(200ms);
            expected += 2;
            waitForEvents(expected);
        }
    }
    ASSERT_EQ(heard.size(), expected) << "our own typing started a dictation";
    for (std::size_t index = 0; index < heard.size(); index += 2) {
        EXPECT_EQ(heard[index], pttStart);
        EXPECT_EQ(heard[index + 1], pttStop);
    }
}

// The push-to-talk key held together with another key (Ctrl, X, Ctrl+L) while the text before is pasted:
// the paste waits for the user's keys and releases none of them, and the dictation records until the user
// lets go, checked against the server's key state as the tap checks it every 20 ms.
TEST_F(X11Hotkeys, PushToTalkHeldWithAnotherKeyWhileAPasteIsDueRecordsUntilLetGo) {
    XTestSyntheticKeys keys(clock, ownTyping);
    constexpr std::uint16_t keyX = 7;
    const std::vector<std::pair<const char*, std::vector<std::uint16_t>>> alongside{
        {"Ctrl", {leftCtrl}}, {"X", {keyX}}, {"Ctrl+L", {leftCtrl, keyL}}};
    startTap();
    for (const auto& [name, others] : alongside) {
        SCOPED_TRACE(name);
        heard.clear();
        keyboard.press(rightAlt);
        waitForEvents(1);
        for (const std::uint16_t key : others) {
            keyboard.press(key);
        }
        keyboard.sync();
        // The paste: the keyboard checked, then Ctrl+V.
        if (runTask(keys.prepare(300ms, {})) == KeyboardReadiness::ready) {
            runTask(keys.sendShortcut(EditShortcut::paste));
        }
        EXPECT_EQ(runTask(keys.sendShortcut(EditShortcut::paste)), KeySendResult::keysHeld);
        runFor(300ms);
        EXPECT_THAT(heard, ElementsAre(pttStart)) << "the dictation ended while its key was held";
        for (auto key = others.rbegin(); key != others.rend(); ++key) {
            keyboard.release(*key);
        }
        keyboard.release(rightAlt);
        waitForEvents(2);
        EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
        runUntil([&] { return !engine.pushToTalkHeldSince().has_value(); });
        runTask(keys.prepare(1s, {}));
    }
}

// Keys through XTEST are the user's too (an on-screen keyboard, a remote desktop): the user's Right Alt
// pressed while our injector types, or in the instant after a typing of ours ended and before the tap has
// confirmed that end with its round trip, leaves the tap; no key our injector typed ever does, its Shift
// and the letters a hotkey watches included.
TEST_F(X11Hotkeys, TheUsersXTestKeysAmidOurTypingLeaveTheTapAndOursNever) {
    XTestSyntheticKeys keys(clock, ownTyping);
    std::vector<KeyEvent> reported;
    X11KeyboardTap keyboardTap(clock, ownTyping, lastPress, grabs);
    runTask(keyboardTap.start(KeyboardWatch{{rightAlt, leftShift, keyA}, {}},
                              [&reported](const KeyEvent& event) { reported.push_back(event); }));
    const QString text = QStringLiteral("aA").repeated(200);
    struct Landing {
        const char* name;
        std::function<void()> typeAndPress;
    };
    const Landing landings[] = {
        {"while our typing goes on",
         [&] {
             const std::uint64_t typedBefore = ownTyping.state().endedScopes;
             std::atomic<std::uint64_t> typedWhenReleased = 0;
             std::atomic<bool> typed = false;
             std::thread user([&] {
                 DesktopKeyboard usersKeyboard;
                 while (ownTyping.state().endedScopes < typedBefore + 20 && !typed) {
                     std::this_thread::yield();
                 }
                 usersKeyboard.tap(rightAlt);
                 typedWhenReleased = ownTyping.state().endedScopes;
             });
             EXPECT_EQ(runTask(keys.typeCharacter(text)), KeySendResult::sent);
             typed = true;
             user.join();
             ASSERT_LT(typedWhenReleased, ownTyping.state().endedScopes) << "the press came after our typing";
         }},
        {"between our typing's end and the round trip that confirms it",
         [&] {
             // The tap's thread stalls before its round trip reaches the server.
             const testing::TapThreadPause preempted(20ms);
             EXPECT_EQ(runTask(keys.typeCharacter(text.left(2))), KeySendResult::sent);
             keyboard.tap(rightAlt);
         }},
    };
    using Seen = std::tuple<KeyEventKind, std::uint16_t, std::uint64_t>;
    for (const Landing& landing : landings) {
        SCOPED_TRACE(landing.name);
        reported.clear();
        landing.typeAndPress();
        try {
            runUntil([&] { return reported.size() >= 2; }, 3s);
        } catch (const WaitTimedOut&) {
        }
        runFor(100ms);
        std::vector<Seen> seen;
        for (const auto& event : reported) {
            seen.emplace_back(event.kind, event.keycode, event.flags);
        }
        EXPECT_THAT(seen, ElementsAre(Seen{KeyEventKind::flagsChanged, rightAlt, alt},
                                      Seen{KeyEventKind::flagsChanged, rightAlt, 0}));
    }
}

// The tap keeps when a press last reached an application: a key, a click into a window, our injector's
// typing; not a modifier key alone, the wheel, nor a bound shortcut, which no application receives.
TEST_F(X11Hotkeys, RecordsWhenAPressLastReachedAnApplication) {
    const ShownWindow window;
    startTap();
    keyboard.tap(keyA);
    const DesktopTime letter = nextPress(std::nullopt);

    // Later than the letter, a press counted by mistake would carry a later time.
    runFor(20ms);
    keyboard.tap(leftCtrl);
    keyboard.click(5, 5, 4);
    keyboard.chord({leftCtrl}, keyL);
    waitForEvents(2);  // the wand's start and stop: the tap has seen every press before them
    EXPECT_THAT(heard, ElementsAre(wandStart, wandStop));
    EXPECT_EQ(lastPress.time(), letter);

    keyboard.click(window.centre().x(), window.centre().y());
    const DesktopTime click = nextPress(letter);
    EXPECT_TRUE(letter.isBefore(click));

    runFor(20ms);
    {
        auto typing = ownTyping.begin();
        pressAsOurs(typing, keyS);
        releaseAsOurs(typing, keyS);
    }
    EXPECT_TRUE(click.isBefore(nextPress(click)));
}

// Presses that keep what an application has selected leave the last press where it was, so that a selection
// still highlighted is still sent: a copy shortcut that copied (the field took the CLIPBOARD right after),
// another program's shortcut (a window manager's Alt+Tab) and a key pressed while its grab holds the
// keyboard, a click on a window manager's title bar or on the desktop. A key typed after the other
// program's grab has ended counts again.
TEST_F(X11Hotkeys, PressesThatKeepASelectionAreNotRecorded) {
    const WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    ShownWindow window;
    const std::optional<QPoint> titleBar = window.titleBar();
    ASSERT_TRUE(titleBar) << "the window manager framed no title bar";
    window.focusAndSelectAll(keyboard);
    startTap();
    keyboard.tap(keyA);
    const DesktopTime letter = nextPress(std::nullopt);
    runUntil([&] { return window.text() == QLatin1String("a"); });
    window.focusAndSelectAll(keyboard);

    // Later than the letter: a press counted by mistake would carry a later time.
    runFor(20ms);
    int copies = 0;
    const QMetaObject::Connection copied =
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [&] { ++copies; });
    for (const std::uint16_t copyKey : {keyC, insertKey}) {
        const int before = copies;
        keyboard.chord({leftCtrl}, copyKey);
        runUntil([&] { return copies > before; });
        // The wand's start and stop: the tap has seen the copy key and the field taking the CLIPBOARD, which
        // came before them.
        heard.clear();
        keyboard.chord({leftCtrl}, keyL);
        waitForEvents(2);
        EXPECT_EQ(lastPress.time(), letter)
            << "a copy the field made still counts as a press (key " << copyKey << ")";
    }
    QObject::disconnect(copied);
    ASSERT_TRUE(keyboard.grab(keyG, x11Mod1)) << "Alt+G is taken";
    keyboard.press(leftAlt);
    keyboard.press(keyG);
    keyboard.tap(keyH);
    keyboard.release(keyG);
    keyboard.tap(keyG);
    keyboard.release(leftAlt);
    keyboard.ungrab(keyG, x11Mod1);
    keyboard.click(titleBar->x(), titleBar->y());
    const QRect screen = window.screenGeometry();
    keyboard.click(screen.right() - 2, screen.bottom() - 2);
    heard.clear();
    keyboard.chord({leftCtrl}, keyL);
    waitForEvents(2);  // the wand's start and stop: the tap has seen every press before them
    EXPECT_EQ(lastPress.time(), letter);

    keyboard.tap(keyS);
    EXPECT_TRUE(letter.isBefore(nextPress(letter)));
}

// A copy shortcut after which no application takes the CLIPBOARD copied nothing, and counts as a press:
// in a terminal Ctrl+C interrupts the program shown, whose output leaves the screen while the terminal
// still holds it as its selection; a Qt field has no Ctrl+Shift+C.
TEST_F(X11Hotkeys, CopyShortcutsThatCopyNothingAreRecorded) {
    ShownWindow window;
    TerminalTarget terminal(keyboard);
    startTap();
    ASSERT_TRUE(terminal.focusUntilItTypes()) << "the terminal never got the keys";
    const std::optional<DesktopTime> typed = lastPress.time();
    keyboard.chord({leftCtrl}, keyC);
    const DesktopTime interrupt = nextPress(typed);
    runFor(1s);
    EXPECT_EQ(lastPress.time(), interrupt) << "Ctrl+C in the terminal was taken for a copy";

    window.focusAndSelectAll(keyboard);
    keyboard.chord({leftCtrl, leftShift}, keyC);
    const DesktopTime noCopy = nextPress(interrupt);
    runFor(1s);
    EXPECT_EQ(lastPress.time(), noCopy) << "Ctrl+Shift+C in the Qt field was taken for a copy";
}

// A click into an application's window counts also when the tap asks where it landed only after the
// pointer moved on to the desktop or a title bar (a loaded machine makes the tap late): let go at once and
// moved away; dragged away, still held when the tap asks, later than a person's pointer stays put; or
// dragged away a few milliseconds after the press (a remote-desktop client sends the press and the next
// motion together), still held when the tap asks only a little late.
TEST_F(X11Hotkeys, AClickIntoAWindowCountsAlsoWhenThePointerMovedOnBeforeTheTapAsked) {
    const WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    ShownWindow window;
    const std::optional<QPoint> titleBar = window.titleBar();
    ASSERT_TRUE(titleBar) << "the window manager framed no title bar";
    const QPoint inside = window.centre();
    const QPoint desktop(window.screenGeometry().right() - 2, window.screenGeometry().bottom() - 2);
    const auto dragAway = [&](QPoint away, std::chrono::milliseconds after) {
        return [&, away, after] {
            keyboard.moveTo(inside.x(), inside.y());
            keyboard.pressButton(1);
            std::this_thread::sleep_for(after);
            keyboard.moveTo(away.x(), away.y());
            runFor(100ms);
            keyboard.releaseButton(1);
        };
    };
    struct Gesture {
        const char* name;
        std::chrono::milliseconds tapLate;
        std::function<void()> make;
    };
    const Gesture gestures[] = {
        {"let go at once, then moved away", 20ms,
         [&] {
             keyboard.click(inside.x(), inside.y(), 1, 0ms);
             keyboard.moveTo(desktop.x(), desktop.y());
         }},
        {"dragged away, still held", 80ms,
         [&] {
             keyboard.moveTo(inside.x(), inside.y());
             keyboard.pressButton(1);
             keyboard.moveTo(desktop.x(), desktop.y());
             runFor(300ms);
             keyboard.releaseButton(1);
         }},
        {"dragged to the desktop at once", 20ms, dragAway(desktop, 0ms)},
        {"dragged to the desktop 5 ms later", 20ms, dragAway(desktop, 5ms)},
        {"dragged to the desktop 10 ms later", 20ms, dragAway(desktop, 10ms)},
        {"dragged to the title bar at once", 20ms, dragAway(*titleBar, 0ms)},
        {"dragged to the title bar 10 ms later", 20ms, dragAway(*titleBar, 10ms)},
    };
    startTap();
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        const testing::TapThreadPause late(gesture.tapLate);
        const std::optional<DesktopTime> before = lastPress.time();
        gesture.make();
        // The wand's start and stop: the tap has judged every press before them.
        heard.clear();
        keyboard.chord({leftCtrl}, keyL);
        waitForEvents(2);
        EXPECT_NE(lastPress.time(), before) << "the click into the window was not counted";
    }
}

TEST_F(X11Hotkeys, AReleaseTheTapNeverSawEndsPushToTalk) {
    startTap();
    keyboard.press(rightAlt);
    waitForEvents(1);
    {
        // The tap does not see our injector's release; only the key's real state tells it.
        auto typing = ownTyping.begin();
        releaseAsOurs(typing, rightAlt);
    }
    waitForEvents(2);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
}

// A shortcut recorder takes the hold while push-to-talk or the wand runs: the key's release still ends
// that dictation, although the tap observes no key during the hold; a press during it starts nothing.
TEST_F(X11Hotkeys, AReleaseDuringAHoldEndsTheDictationItsPressStarted) {
    struct Gesture {
        const char* name;
        std::vector<std::uint16_t> keys;  // pressed in this order, released in the reverse order
        HotkeyEvent start;
        HotkeyEvent stop;
    };
    const Gesture gestures[] = {
        {"push-to-talk", {rightAlt}, pttStart, pttStop},
        {"the wand", {leftCtrl, keyL}, wandStart, wandStop},
    };
    startTap();
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        heard.clear();
        for (const auto key : gesture.keys) {
            keyboard.press(key);
        }
        waitForEvents(1);
        tap->setHeld(true);
        runTask(tap->watchInForce());
        for (auto key = gesture.keys.rbegin(); key != gesture.keys.rend(); ++key) {
            keyboard.release(*key);
        }
        keyboard.sync();
        waitForEvents(2);
        EXPECT_THAT(heard, ElementsAre(gesture.start, gesture.stop));

        keyboard.press(rightAlt);
        keyboard.sync();
        runFor(300ms);
        keyboard.release(rightAlt);
        keyboard.sync();
        tap->setHeld(false);
        runTask(tap->watchInForce());
        runFor(300ms);
        EXPECT_EQ(heard.size(), 2U) << "a press during the hold started a dictation";
        EXPECT_EQ(engine.currentOwner(), SessionOwner::none);
    }
}

// Push-to-talk held for seconds is no focus change to the focused window: its grab ends at its press. (A
// keyboard grab sends the window FocusOut; Qt takes one that no FocusIn follows within 400 ms for the
// window's deactivation, GTK at once, and a screen reader then hears the window leave and come back over
// what Pelm says.)
TEST_F(X11Hotkeys, PushToTalkHeldForSecondsLeavesTheFocusedWindowActive) {
    KeyWitness witness(keyboard);
    startTap();
    holdPushToTalk(1500ms);
    witness.step(keyA);
    EXPECT_FALSE(witness.saw(QStringLiteral("deactivated"))) << "the window was deactivated";
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
}

TEST_F(X11Hotkeys, BoundKeysNeverReachAnotherApplicationWhileOtherKeysDo) {
    KeyWitness witness(keyboard);
    startTap();
    holdPushToTalk(400ms);
    witness.step(keyA);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    witness.step(keyS);
    keyboard.tap(escape);
    keyboard.chord({leftCtrl}, keyL);
    witness.step(keyF);
    keyboard.tap(keyD);
    keyboard.tap(leftAlt);
    witness.step(keyG);
    // With Caps Lock and NumLock on, the combinations are swallowed all the same.
    keyboard.setLocks(true, true);
    keyboard.chord({leftCtrl}, keyL);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    keyboard.setLocks(false, false);
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    witness.step(keyJ);

    // Right Alt's grab ends at its press, so that the window sees no focus change while it is held: its
    // release reaches the window, its press never.
    EXPECT_FALSE(witness.saw(QStringLiteral("press 108"))) << "Right Alt's press leaked";
    EXPECT_FALSE(witness.saw(QStringLiteral("press 46")) || witness.saw(QStringLiteral("release 46")))
        << "Ctrl+L leaked";
    EXPECT_TRUE(witness.saw(QStringLiteral("press 37"))) << "Ctrl alone must pass";
    EXPECT_TRUE(witness.saw(QStringLiteral("press 9"))) << "Escape must pass";
    EXPECT_TRUE(witness.saw(QStringLiteral("press 64"))) << "Left Alt must pass";
    EXPECT_EQ(witness.count(QStringLiteral("press 40")), 1) << "D alone must pass, Ctrl+Alt+D must not";
    EXPECT_THAT(
        heard, ElementsAre(pttStart, pttStop, handsFreeStart, HotkeyEvent(HandsFreeCanceled{}), handsFreeStop,
                           wandStart, wandStop, wandStart, wandStop, handsFreeStart, handsFreeStop));

    // Once stopped, the tap holds no key any more.
    tap->stop();
    keyboard.tap(rightAlt);
    witness.step(keyH);
    EXPECT_TRUE(witness.saw(QStringLiteral("press 108")));
}

// Where Right Alt is AltGr, the keys pressed while it is held must type their AltGr characters in the
// application, while Right Alt's own press stays away from it and still drives push-to-talk. Holding it
// past the minimum before typing starts a dictation as well: the engine does not end push-to-talk when
// another key goes down.
TEST_F(X11Hotkeys, KeysPressedWhileRightAltIsHeldTypeTheirAltGrCharacters) {
    KeyWitness witness(keyboard);
    startTap();
    KeyboardLayoutScope german(QStringLiteral("de"));
    // The witness follows the new map once the key labelled Y on a US keyboard types "z".
    for (int attempt = 0; attempt < 100 && !witness.text().endsWith(QLatin1Char('z')); ++attempt) {
        keyboard.tap(keyY);
        runFor(100ms);
    }
    ASSERT_TRUE(witness.text().endsWith(QLatin1Char('z'))) << "the witness never took the German map";
    const QString before = witness.text();

    typeWhileHoldingRightAlt();
    witness.step(keyA);
    EXPECT_EQ(witness.text().toStdString(), (before + altGrCharacters + QStringLiteral("a")).toStdString());

    holdPushToTalk(400ms);
    witness.step(keyS);
    EXPECT_EQ(witness.text().toStdString(), (before + altGrCharacters + QStringLiteral("as")).toStdString());
    EXPECT_FALSE(witness.saw(QStringLiteral("press 108"))) << "Right Alt's press leaked";
    waitForEvents(4);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop, pttStart, pttStop));

    // Our own combination, pressed while the push-to-talk key is held, stays ours.
    keyboard.chord({leftCtrl, rightAlt}, keyD);
    witness.step(keyF);
    EXPECT_FALSE(witness.saw(QStringLiteral("press 40"))) << "Ctrl+AltGr+D leaked";
}

TEST_F(X11Hotkeys, KeysPressedWhileRightAltIsHeldTypeTheirAltGrCharactersInATerminal) {
    startTap();
    KeyboardLayoutScope german(QStringLiteral("de"));
    TerminalTarget terminal(keyboard);
    ASSERT_TRUE(terminal.focusUntilItTypes()) << "the terminal never got the keys";
    const QString before = terminal.typed();

    typeWhileHoldingRightAlt();
    keyboard.tap(returnKey);
    runUntil([&] { return terminal.typed().size() > before.size(); });
    EXPECT_EQ(terminal.typed().mid(before.size()).toStdString(),
              (altGrCharacters + QLatin1Char('\n')).toStdString());
    waitForEvents(2);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop));
}

// The controller passes a binding change on at once, also while the tap is still starting.
TEST_F(X11Hotkeys, BindingsChangedWhileTheTapStartsAreTheOnesItHolds) {
    tap = std::make_unique<EventTap>(
        engine, std::make_unique<X11KeyboardTap>(clock, ownTyping, lastPress, grabs), clock,
        PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    const PTTBinding ptt{Keycode(rightCtrl), 150};
    const HandsFreeBinding combo{ModifierMask::control | ModifierMask::option, Keycode(keyG), 3000};
    QCoro::Task<> starting = tap->start();
    engine.updateBindings(ptt, std::nullopt, combo);
    tap->updateBindings(ptt, WandBinding::defaults(), combo);
    runTask(std::move(starting));

    const X11Grab rightCtrlGrab{*x11KeycodeFromMac(rightCtrl), X11KeyboardLayout::anyModifier};
    runUntil([&] {
        return grabs->exclusively([&](const X11GrabRegistry::Holders& holders) {
            return holders.contains(rightCtrlGrab) &&
                   !holders.contains(X11Grab{*x11KeycodeFromMac(rightAlt), X11KeyboardLayout::anyModifier});
        });
    });
    EXPECT_FALSE(keyboard.grab(rightCtrl, x11AnyModifier)) << "the tap must hold the new push-to-talk key";
    EXPECT_FALSE(keyboard.grab(keyG, x11Control | x11Mod1)) << "the tap must hold the new combination";
    EXPECT_TRUE(keyboard.grab(rightAlt, x11AnyModifier)) << "the tap must have let go of the old key";
    keyboard.ungrab(rightAlt, x11AnyModifier);
    EXPECT_TRUE(keyboard.grab(keyD, x11Control | x11Mod1))
        << "the tap must have let go of the old combination";
    keyboard.ungrab(keyD, x11Control | x11Mod1);

    keyboard.press(rightCtrl);
    runUntil([&] { return engine.pushToTalkHeldSince().has_value(); });
    runFor(400ms);
    keyboard.release(rightCtrl);
    keyboard.chord({leftCtrl, leftAlt}, keyG);
    waitForEvents(3);
    EXPECT_THAT(heard, ElementsAre(pttStart, pttStop, handsFreeStart));
}

TEST_F(X11Hotkeys, OnlyObservedKeysLeaveTheTapAndNoKeyIsLogged) {
    LogCapture log;
    std::vector<KeyEvent> reported;
    X11KeyboardTap keyboardTap(clock, ownTyping, lastPress, grabs);
    runTask(keyboardTap.start(KeyboardWatch{{rightAlt, keyD}, {}},
                              [&reported](const KeyEvent& event) { reported.push_back(event); }));

    keyboard.tap(keyA);
    keyboard.press(leftCtrl);
    keyboard.tap(keyS);
    keyboard.press(rightAlt);
    keyboard.tap(keyD);
    keyboard.release(rightAlt);
    keyboard.release(leftCtrl);
    keyboard.tap(keyD);
    runUntil([&] { return reported.size() >= 6; });
    runFor(100ms);
    keyboardTap.stop();

    const auto kinds = [&] {
        std::vector<std::tuple<KeyEventKind, std::uint16_t, std::uint64_t>> seen;
        for (const auto& event : reported) {
            seen.emplace_back(event.kind, event.keycode, event.flags);
        }
        return seen;
    }();
    using Seen = std::tuple<KeyEventKind, std::uint16_t, std::uint64_t>;
    EXPECT_THAT(kinds, ElementsAre(Seen{KeyEventKind::flagsChanged, rightAlt, ctrl | alt},
                                   Seen{KeyEventKind::keyDown, keyD, ctrl | alt},
                                   Seen{KeyEventKind::keyUp, keyD, ctrl | alt},
                                   Seen{KeyEventKind::flagsChanged, rightAlt, ctrl},
                                   Seen{KeyEventKind::keyDown, keyD, 0}, Seen{KeyEventKind::keyUp, keyD, 0}));
    bool traced = false;
    for (const auto& message : log.messages()) {
        EXPECT_FALSE(message.category.startsWith(QStringLiteral("com.pelm.mac.KeyboardTap")))
            << "the tap logged while keys were typed: " << message.text.toStdString();
        // Its trace of decisions, on here, names modifiers only.
        if (message.category == QStringLiteral("com.pelm.mac.keytrace.tap")) {
            traced = true;
            EXPECT_TRUE(message.text.contains(QStringLiteral("modifier")) ||
                        !message.text.contains(QRegularExpression(QStringLiteral("\\d"))))
                << "the trace named a key: " << message.text.toStdString();
        }
    }
    EXPECT_TRUE(traced) << "the tap's trace stayed off";
}

// The key-state check answers for the moment the server received it: a modifier pressed after that, but
// before the answer was read, is down all the same.
TEST_F(X11Hotkeys, AModifierPressedWhileTheTapChecksKeyStateStaysDown) {
    std::vector<KeyEvent> reported;
    X11KeyboardTap keyboardTap(clock, ownTyping, lastPress, grabs);
    runTask(keyboardTap.start(KeyboardWatch{{keyD}, {}},
                              [&reported](const KeyEvent& event) { reported.push_back(event); }));
    QTimer checks;
    QObject::connect(&checks, &QTimer::timeout, [&keyboardTap] { keyboardTap.verifyHeldKeys(); });
    checks.start(0);

    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        keyboard.press(leftCtrl);
        runFor(1ms);
        keyboard.tap(keyD);
        keyboard.release(leftCtrl);
    }
    runUntil([&] { return reported.size() >= 2 * rounds; });
    checks.stop();
    keyboardTap.stop();
    const auto withoutCtrl = std::count_if(reported.begin(), reported.end(),
                                           [](const KeyEvent& event) { return event.flags != ctrl; });
    EXPECT_EQ(withoutCtrl, 0) << "D reported without the Ctrl that was held";
}

// Once its wait ends, a hold is in force on the X server: the push-to-talk key is free for another client
// at once; and once the hold ends, the tap holds the key again. Also for a hold taken while it starts.
TEST_F(X11Hotkeys, AWatchIsInForceOnTheServerWhenItsWaitEnds) {
    tap = std::make_unique<EventTap>(
        engine, std::make_unique<X11KeyboardTap>(clock, ownTyping, lastPress, grabs), clock,
        PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    QCoro::Task<> starting = tap->start();
    tap->setHeld(true);
    runTask(std::move(starting));
    runTask(tap->watchInForce());
    EXPECT_TRUE(keyboard.grab(rightAlt, x11AnyModifier)) << "a hold taken while the tap started";
    keyboard.ungrab(rightAlt, x11AnyModifier);

    for (int round = 1; round <= 10; ++round) {
        tap->setHeld(false);
        runTask(tap->watchInForce());
        EXPECT_FALSE(keyboard.grab(rightAlt, x11AnyModifier)) << "round " << round << ": not held again";
        tap->setHeld(true);
        runTask(tap->watchInForce());
        EXPECT_TRUE(keyboard.grab(rightAlt, x11AnyModifier)) << "round " << round << ": still grabbed";
        keyboard.ungrab(rightAlt, x11AnyModifier);
    }
}

TEST_F(X11Hotkeys, StopReleasesEveryGrab) {
    startTap();
    tap->stop();
    for (const unsigned int locks : {0u, x11Lock, x11Mod2, x11Lock | x11Mod2}) {
        EXPECT_TRUE(keyboard.grab(keyD, x11Control | x11Mod1 | locks)) << "Ctrl+Alt+D, locks " << locks;
        keyboard.ungrab(keyD, x11Control | x11Mod1 | locks);
        EXPECT_TRUE(keyboard.grab(keyL, x11Control | locks)) << "Ctrl+L, locks " << locks;
        keyboard.ungrab(keyL, x11Control | locks);
    }
    EXPECT_TRUE(keyboard.grab(rightAlt, x11AnyModifier));
    keyboard.ungrab(rightAlt, x11AnyModifier);
}

TEST_F(X11Hotkeys, ACombinationAnotherProgramHoldsStillFires) {
    ASSERT_TRUE(keyboard.grab(keyD, x11Control | x11Mod1));
    startTap();
    keyboard.chord({leftCtrl, leftAlt}, keyD);
    waitForEvents(1);
    EXPECT_THAT(heard, ElementsAre(handsFreeStart));
    keyboard.ungrab(keyD, x11Control | x11Mod1);
}

TEST_F(X11Hotkeys, TheGrabsFollowAChangeOfTheKeyboardMap) {
    startTap();
    constexpr int mod2Row = 4, mod3Row = 5;
    constexpr std::uint16_t x11Mod3 = 32;
    struct Restore {
        DesktopKeyboard& keyboard;
        ~Restore() { keyboard.moveNumLockTo(mod2Row); }
    } restore{keyboard};
    ASSERT_TRUE(keyboard.moveNumLockTo(mod3Row));

    const X11Grab numLockNowInMod3{*x11KeycodeFromMac(keyD),
                                   static_cast<std::uint16_t>(x11Control | x11Mod1 | x11Mod3)};
    runUntil([&] {
        return grabs->exclusively([&](const X11GrabRegistry::Holders& holders) {
            const auto holder = holders.find(numLockNowInMod3);
            return holder != holders.end() && holder->second == X11GrabRegistry::Holder::us;
        });
    });
    EXPECT_FALSE(keyboard.grab(keyD, x11Control | x11Mod1 | x11Mod3)) << "the tap must hold the new variant";
}

TEST(X11KeyboardTapConnection, ALostDisplayEndsPushToTalk) {
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    SynthesizedTyping ownTyping;
    LastPress lastPress;
    HotkeyEngine engine(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    EventTap tap(engine,
                 std::make_unique<X11KeyboardTap>(SteadyClock::instance(), ownTyping, lastPress,
                                                  std::make_shared<X11GrabRegistry>(), server.display()),
                 SteadyClock::instance(), PTTBinding::defaults(), WandBinding::defaults(),
                 HandsFreeBinding::defaults());
    runTask(tap.start());
    {
        DesktopKeyboard keyboard(server.display());
        ASSERT_TRUE(keyboard.isOpen());
        keyboard.press(rightAlt);
        keyboard.leaveKeysHeld();
    }
    runUntil([&] { return engine.currentOwner() == SessionOwner::ptt; });
    runFor(100ms);
    ASSERT_EQ(engine.currentOwner(), SessionOwner::ptt) << "the key must stay down until the display goes";

    server.stop();
    runUntil([&] { return engine.currentOwner() == SessionOwner::none; });
    EXPECT_EQ(nextEvent(engine), HotkeyEvent(SessionStart{SessionSource::ptt}));
    EXPECT_EQ(nextEvent(engine), HotkeyEvent(SessionStop{SessionSource::ptt}));
}

TEST(X11KeyboardTapStart, WithoutADisplayPermissionIsDenied) {
    ManualClock clock;
    SynthesizedTyping ownTyping;
    LastPress lastPress;
    HotkeyEngine engine(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    EventTap tap(engine,
                 std::make_unique<X11KeyboardTap>(SteadyClock::instance(), ownTyping, lastPress,
                                                  std::make_shared<X11GrabRegistry>(), ":4242"),
                 clock, PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    try {
        runTask(tap.start());
        FAIL() << "the tap started without a display";
    } catch (const EventTap::TapError& error) {
        EXPECT_EQ(error.kind(), EventTap::TapError::Kind::permissionDenied);
    }
    tap.stop();
}

}  // namespace
}  // namespace pelm
