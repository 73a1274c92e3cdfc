// The clipboard and the paste strategy against real applications on the test session's X server, with the
// session's clipboard manager running: it copies each new clipboard content, so its fetches must never pass
// for the target's paste. The other application is tests/inject/ClipboardPeer.cpp.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "core/Clock.h"
#include "inject/DesktopTargets.h"
#include "inject/FakeOwnWindowText.h"
#include "inject/FocusSnapshot.h"
#include "inject/InjectionStrategies.h"
#include "inject/LineProcess.h"
#include "inject/LinuxInjectionBackends.h"
#include "inject/TextInjector.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11SelectionConnection.h"
#include "support/BusyProcesses.h"
#include "support/EventLoop.h"
#include "support/StartedPrograms.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runFor;
using testing::runTask;
using testing::runUntil;

const QString dictated = QStringLiteral("héllo wörld ✓ dictated");
const QString usersWords = QStringLiteral("words the user copied");

// A ClipboardPeer process: its answers in order, and the last text of its line edit.
class Peer {
public:
    Peer()
        : process_(QStringLiteral(PELM_CLIPBOARD_PEER), {}, [this](const QString& line) {
            if (line.startsWith(QStringLiteral("line "))) {
                line_ = line.mid(5);
                lines_.append(line_);
            } else if (line == QStringLiteral("fetched")) {
                ++fetches_;
            } else if (line.startsWith(QStringLiteral("formats "))) {
                ++formatReads_;
            } else if (line.startsWith(QStringLiteral("followed "))) {
                followedTexts_.append(line.mid(9));
            } else if (line.startsWith(QStringLiteral("child "))) {
                childLines_.append(line.mid(6));
            } else {
                answers_.push_back(line);
            }
        }) {
        pid_ = answer().section(QLatin1Char(' '), 1).toInt();
    }

    std::int32_t pid() const { return pid_; }
    testing::StartedProgram started() const { return {process_.pid(), pid_}; }
    const QString& line() const { return line_; }
    // Every text its line edit held, in order.
    const QStringList& lines() const { return lines_; }
    // How many times other applications fetched the text it copied.
    int fetches() const { return fetches_; }
    // How many times it read the formats of a new clipboard content, when it follows the clipboard.
    int formatReads() const { return formatReads_; }
    // The text of each new clipboard content it read, when it follows the clipboard's text.
    const QStringList& followedTexts() const { return followedTexts_; }
    // What the child it runs in a session of its own printed, line by line.
    const QStringList& childLines() const { return childLines_; }

    void send(const QString& command) { process_.writeLine(command); }

    // The next answer line, waiting up to `limit` for it.
    QString answer(std::chrono::milliseconds limit = 30s) {
        runUntil([this] { return !answers_.empty(); }, limit);
        QString next = answers_.front();
        answers_.pop_front();
        return next;
    }

private:
    std::int32_t pid_ = 0;
    QString line_;
    QStringList lines_;
    int fetches_ = 0;
    int formatReads_ = 0;
    QStringList followedTexts_;
    QStringList childLines_;
    std::deque<QString> answers_;
    testing::LineProcess process_;  // last: its lines arrive once the members above exist
};

class ClipboardDesktop : public ::testing::Test, protected testing::LinuxInjectionBackends {
protected:
    // The targets are other applications: our own window is never asked for text.
    testing::FakeOwnWindowText notOurWindow;

    void SetUp() override { ASSERT_TRUE(runTask(accessibility.start())) << "no accessibility bus"; }

    // Brings `target` to the front with its line edit focused, and records the focus. A window shown a moment
    // ago may not take the focus yet: it is asked again now and then.
    FocusSnapshot focusOn(Peer& target) {
        QElapsedTimer sinceAsked;
        runUntil(
            [&] {
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 500) {
                    target.send(QStringLiteral("focus"));
                    sinceAsked.start();
                }
                if (windows.frontApplication().pid != target.pid()) {
                    windows.requestActivation(target.pid());
                    return false;
                }
                const FocusSnapshot snapshot = FocusCapturer(windows, accessibility).capture();
                return snapshot.pid() == target.pid() && snapshot.supportsAXText();
            },
            30s);
        return FocusCapturer(windows, accessibility).capture();
    }

    // A target whose line edit pastes as `pasting` says ("paste-delay <ms>", "paste-off"), in front.
    FocusSnapshot startTarget(Peer& target, const QString& pasting) {
        target.send(pasting);
        return focusOn(target);
    }

    // The user's application reads the clipboard: it holds what it held before the dictation.
    static void expectClipboardBack(Peer& user) {
        user.send(QStringLiteral("read-text"));
        EXPECT_EQ(user.answer(), QStringLiteral("text ") + usersWords);
    }

    // Offers the dictated text for a paste into `target`, brought to the front, over what is on the
    // clipboard, and sends the paste key (here: says it goes out; the target reads when the test says).
    void offerPasteInto(Peer& target) {
        const std::int32_t pid = focusOn(target).pid();
        offerPaste(pid, runTask(clipboard.save()));
    }

    // Offers the dictated text for a paste into `pid` over `saved`, and sends the paste key as above.
    void offerPaste(std::int32_t pid, ClipboardContents saved) {
        clipboard.offerPaste(dictated, pid, std::move(saved));
        clipboard.pasteKeyGoesOut();
    }

    // Another application holds `text` on the clipboard: the user's clipboard before the dictation.
    void userCopies(Peer& user, const QString& text) {
        user.send(QStringLiteral("copy-text ") + text);
        ASSERT_EQ(user.answer(), QStringLiteral("copied"));
        runUntil([&] { return clipboard.ownerPid() == user.pid(); });
    }

    // The user presses a key now in an application whose window `focus` has the keyboard focus, as the
    // keyboard tap records it.
    void userActs(xcb_window_t focus = XCB_WINDOW_NONE) {
        userActions.record(
            {DesktopTime{serverClock_.serverTime()}, focus, topLevelOf(serverClock_.connection(), focus)});
    }

    // The window with the keyboard focus.
    xcb_window_t focusedWindow() {
        xcb_connection_t* x = serverClock_.connection();
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr), &std::free);
        return focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    }

    // Saves the clipboard while a timer counts the event loop's turns in `ticks_`.
    ClipboardContents saveWhileCountingTicks() {
        ticks_ = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks_; });
        ticker.start(10ms);
        return runTask(clipboard.save(), 60s);
    }

    // Waits until the user's application reads its own words from the clipboard again.
    static void waitForClipboardBack(Peer& user, std::chrono::milliseconds limit) {
        QElapsedTimer waited;
        waited.start();
        QString read;
        while (waited.elapsed() < limit.count()) {
            user.send(QStringLiteral("read-text"));
            read = user.answer();
            if (read == QStringLiteral("text ") + usersWords) {
                return;
            }
            runFor(200ms);
        }
        ADD_FAILURE() << "the user's clipboard did not come back; it reads " << read.toStdString();
    }

    int ticks_ = 0;
    X11SelectionConnection serverClock_;
};

// A requestor of our own on a connection of its own: asks for the clipboard's text, and takes it (deletes
// the property, as the ICCCM asks) only when told.
class RawRequestor {
public:
    RawRequestor() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        property_ = atom("RAW_REQUESTOR_DATA");
    }
    ~RawRequestor() { xcb_disconnect(connection_); }

    // Asks for `target` (UTF8_STRING by default) and waits for the owner's answer; the bytes written for us.
    QByteArray ask(const char* target = "UTF8_STRING") {
        xcb_delete_property(connection_, window_, property_);
        convert(atom(target));
        return read(property_);
    }

    // Asks for each of `targets` at once (MULTIPLE), each into a property of its own; the pairs of target
    // and property the owner left, a refused target's property being None, and what each property holds.
    std::pair<std::vector<std::uint32_t>, std::vector<QByteArray>> askEach(
        const std::vector<const char*>& targets) {
        std::vector<std::uint32_t> pairs;
        for (std::size_t index = 0; index < targets.size(); ++index) {
            pairs.push_back(atom(targets[index]));
            pairs.push_back(atom(("RAW_REQUESTOR_" + std::to_string(index)).c_str()));
        }
        const std::vector<std::uint32_t> asked = pairs;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, property_, atom("ATOM_PAIR"), 32,
                            static_cast<std::uint32_t>(pairs.size()), pairs.data());
        convert(atom("MULTIPLE"));
        const QByteArray left = read(property_);
        pairs.assign(left.size() / 4, 0);
        std::memcpy(pairs.data(), left.constData(), pairs.size() * 4);
        std::vector<QByteArray> data;
        for (std::size_t index = 1; index < asked.size(); index += 2) {
            data.push_back(read(asked[index]));
        }
        return {pairs, data};
    }

    void take() {
        xcb_delete_property(connection_, window_, property_);
        xcb_flush(connection_);
    }

private:
    // Asks for `target` into our property and waits for the owner's answer.
    void convert(xcb_atom_t target) {
        xcb_convert_selection(connection_, window_, atom("CLIPBOARD"), target, property_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        for (;;) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(connection_),
                                                                             &std::free);
            if (!event || (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                break;
            }
        }
    }

    QByteArray read(xcb_atom_t property) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                nullptr),
            &std::free);
        return reply ? QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                  xcb_get_property_value_length(reply.get()))
                     : QByteArray();
    }

    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
};

TEST_F(ClipboardDesktop, SessionRunsAClipboardManagerThatCopiesEachNewContent) {
    if (qEnvironmentVariable("PELM_SESSION_CLIPBOARD_MANAGER") == QStringLiteral("0")) {
        GTEST_SKIP() << "the session was started without its clipboard manager";
    }
    Peer user;
    userCopies(user, usersWords);
    // A manager still waiting on an owner that stopped answering (another test's) gives up only after
    // GTK's 30 s selection time-out.
    runUntil([&] { return user.fetches() > 0; }, 45s);
}

// The text goes to the target alone: the user pasting in another application while the target takes its
// time gets what they copied, never the text; and the user's clipboard is theirs right after the paste, also
// when the accessibility interface says the field takes no text (the target took it: it arrived).
class SlowTarget : public ClipboardDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowTarget, GetsTheTextWhileEveryoneElseGetsTheUsersClipboard) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    FocusSnapshot snapshot = startTarget(target, QStringLiteral("paste-delay 600"));
    if (!GetParam()) {
        snapshot = FocusSnapshot(std::nullopt, snapshot.pid(), snapshot.bundleID(), snapshot.appName(), false,
                                 snapshot.capturedAt(), snapshot.terminal(), snapshot.ctrlVPastes());
    }

    QTimer::singleShot(300ms, [&user] { user.send(QStringLiteral("read-text")); });
    runTask(ClipboardInjectionStrategy(desktop, 200).inject(dictated, snapshot, {}), 30s);
    EXPECT_EQ(user.answer(), QStringLiteral("text ") + usersWords) << "read while the target pastes";
    runUntil([&] { return target.line() == dictated; });
    expectClipboardBack(user);
}

INSTANTIATE_TEST_SUITE_P(FieldTakesAccessibleText, SlowTarget, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "yes" : "no"); });

// A paste nobody fetches fails, and the next way delivers the text (keys, which a busy target still takes
// in order); the user's clipboard is theirs at once, also when the target reads the formats of each new
// clipboard content (as editors with a Paste button do) or its text (as a clipboard list does): a read
// at the new owner, before the paste key, is no paste.
enum class Following { nothing, formats, text };

class PasteNobodyFetches : public ClipboardDesktop, public ::testing::WithParamInterface<Following> {};

TEST_P(PasteNobodyFetches, FailsAndTheNextStrategyDeliversAndTheUsersClipboardStaysTheirs) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    if (GetParam() == Following::formats) {
        target.send(QStringLiteral("follow"));
    } else if (GetParam() == Following::text) {
        target.send(QStringLiteral("follow-text"));
    }
    const FocusSnapshot snapshot = startTarget(target, QStringLiteral("paste-off"));
    const int formatReadsBefore = target.formatReads();

    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, notOurWindow).inject(dictated, snapshot), 30s);
    EXPECT_EQ(outcome.strategy, QStringLiteral("keystrokes"));
    EXPECT_EQ(outcome.fallbacks,
              QStringList{QStringLiteral("clipboard: unsupported: no application fetched the pasted text")});
    runUntil([&] { return target.line() == dictated; });
    if (GetParam() == Following::formats) {
        EXPECT_GT(target.formatReads(), formatReadsBefore) << "the target did not follow the clipboard";
    } else if (GetParam() == Following::text) {
        // Its read at the paste's new owner got the text: it is the target.
        EXPECT_TRUE(target.followedTexts().contains(dictated))
            << target.followedTexts().join(" | ").toStdString();
    }
    expectClipboardBack(user);
}

std::string followingName(const ::testing::TestParamInfo<Following>& info) {
    switch (info.param) {
        case Following::nothing:
            return "no";
        case Following::formats:
            return "formats";
        case Following::text:
            return "text";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(TargetFollowsTheClipboard, PasteNobodyFetches,
                         ::testing::Values(Following::nothing, Following::formats, Following::text),
                         followingName);

TEST_F(ClipboardDesktop, LargePictureIsSavedOnceWhileTheEventLoopRunsAndComesBackWhole) {
    Peer user;
    user.send(QStringLiteral("copy-image 3000 2000"));
    const QString copied = user.answer();
    ASSERT_TRUE(copied.startsWith(QStringLiteral("copied "))) << copied.toStdString();
    runUntil([&] { return clipboard.ownerPid() == user.pid(); });

    // The owner encodes the picture on request, which takes it a while: our event loop keeps running.
    const ClipboardContents saved = saveWhileCountingTicks();
    EXPECT_GE(ticks_, 3) << "the event loop stood still while the clipboard was saved";
    // One encoding of the picture: not the dozen the owner's toolkit derives, nor the protocol's targets.
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].size(), 1u);
    EXPECT_EQ(saved[0][0].first, QStringLiteral("image/png"));

    clipboard.restore(saved);
    user.send(QStringLiteral("read-image"));
    EXPECT_EQ(user.answer(60s), QStringLiteral("image 3000x2000 ") + copied.mid(7));
}

TEST_F(ClipboardDesktop, OwnerThatStopsAnsweringEndsTheSavingWhileTheEventLoopRuns) {
    Peer user;
    userCopies(user, usersWords);
    user.send(QStringLiteral("freeze 8000"));
    ASSERT_EQ(user.answer(), QStringLiteral("freezing"));

    EXPECT_TRUE(saveWhileCountingTicks().empty());
    EXPECT_GE(ticks_, 3) << "the event loop stood still while waiting for the owner";
}

// During a paste the owner answers by who asks: the target's X client (here one it opens for each request)
// gets the text, and is given it once it asked for it as text, not for the list of formats; every other
// application gets the user's clipboard. Once the paste is judged the target gets the text again (taken)
// or empty text (given up) however late it asks, until the user acts: then the user's clipboard like
// everyone else.
class PasteByRequester : public ClipboardDesktop,
                         public ::testing::WithParamInterface<Clipboard::PasteEnd> {};

TEST_P(PasteByRequester, GivesTheTextToTheTargetAloneThenTheUsersClipboard) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const auto ask = [&target](const char* format) {
        target.send(QStringLiteral("ask ") + QLatin1String(format));
        return target.answer();
    };
    const ClipboardContents usersClipboard = runTask(clipboard.save());
    ASSERT_FALSE(usersClipboard.empty());
    offerPaste(target.pid(), usersClipboard);

    EXPECT_NE(ask("TARGETS"), QStringLiteral("bytes 0"));
    EXPECT_NE(ask("TIMESTAMP"), QStringLiteral("bytes 0"));
    runFor(200ms);
    EXPECT_FALSE(clipboard.pasteGiven()) << "listing the formats is no paste";
    expectClipboardBack(user);
    EXPECT_EQ(ask("UTF8_STRING"), QStringLiteral("text ") + dictated);
    runUntil([&] { return clipboard.pasteGiven(); }, 10s);
    expectClipboardBack(user);
    EXPECT_EQ(runTask(clipboard.text()), usersWords);
    EXPECT_EQ(runTask(clipboard.save()), usersClipboard) << "what a save keeps is the user's";

    clipboard.endPaste(GetParam());
    const QString targetsOwn = GetParam() == Clipboard::PasteEnd::taken ? QStringLiteral("text ") + dictated
                                                                        : QStringLiteral("no-text");
    EXPECT_EQ(ask("UTF8_STRING"), targetsOwn);
    expectClipboardBack(user);
    runFor(2s);
    EXPECT_EQ(ask("UTF8_STRING"), targetsOwn) << "the paste run late";
    userActs();
    EXPECT_EQ(ask("UTF8_STRING"), QStringLiteral("text ") + usersWords);
}

INSTANTIATE_TEST_SUITE_P(Judged, PasteByRequester,
                         ::testing::Values(Clipboard::PasteEnd::taken, Clipboard::PasteEnd::givenUp),
                         [](const auto& info) {
                             return std::string(info.param == Clipboard::PasteEnd::taken ? "taken"
                                                                                         : "givenUp");
                         });

// The target is whoever its focused window really is, judged when it asks: a connection it opens after
// the offer, a child process that reads the clipboard for it, the client of a window embedded in its window,
// its window's own client when the window names another process. Each gets the text; the user reading the
// clipboard elsewhere meanwhile gets what they copied.
struct RequestorCase {
    const char* name;
    const char* read;  // the command that reads the clipboard
    bool embedded = false;
    bool namesAnotherProcess = false;
};

class PasteRequestor : public ClipboardDesktop, public ::testing::WithParamInterface<RequestorCase> {};

TEST_P(PasteRequestor, IsTheTargetWhenItBelongsToTheFocusedWindow) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    std::optional<Peer> plug;
    if (GetParam().embedded) {
        plug.emplace();
        plug->send(QStringLiteral("window"));
        const QString window = plug->answer();
        target.send(QStringLiteral("embed ") + window.section(QLatin1Char(' '), 1));
        ASSERT_EQ(target.answer(), QStringLiteral("embedded"));
    }
    const FocusSnapshot snapshot = focusOn(target);
    std::int32_t pid = snapshot.pid();
    if (GetParam().namesAnotherProcess) {
        target.send(QStringLiteral("name-pid %1").arg(user.pid()));
        ASSERT_EQ(target.answer(), QStringLiteral("named"));
        pid = user.pid();
    }
    const ClipboardContents usersClipboard = runTask(clipboard.save());
    offerPaste(pid, usersClipboard);

    Peer& reader = plug ? *plug : target;
    reader.send(QString::fromLatin1(GetParam().read));
    EXPECT_EQ(reader.answer(), QStringLiteral("text ") + dictated);
    runUntil([&] { return clipboard.pasteGiven(); }, 10s);
    expectClipboardBack(user);
}

INSTANTIATE_TEST_SUITE_P(Requestors, PasteRequestor,
                         ::testing::Values(RequestorCase{"connectionOpenedLater", "ask UTF8_STRING"},
                                           RequestorCase{"childProcess", "read-text-child"},
                                           RequestorCase{"embeddedWindowsClient", "read-text", true},
                                           RequestorCase{"windowNamingAnotherProcess", "read-text", false,
                                                         true}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a paste, the target's paste run late (4.5 s after: a busy page) is still ours: the text once taken,
// empty text once given up (the text went another way), never the user's old clipboard; the user's own
// paste there, once they acted, is theirs.
TEST_P(PasteByRequester, TheTargetsLatePasteIsOursAndTheUsersNextPasteIsTheirs) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    offerPasteInto(target);
    if (GetParam() == Clipboard::PasteEnd::taken) {
        target.send(QStringLiteral("read-text"));
        EXPECT_EQ(target.answer(), QStringLiteral("text ") + dictated);
        runUntil([&] { return clipboard.pasteGiven(); }, 10s);
    }
    clipboard.endPaste(GetParam());
    runFor(4500ms);
    target.send(QStringLiteral("read-text"));
    EXPECT_EQ(target.answer(), GetParam() == Clipboard::PasteEnd::taken ? QStringLiteral("text ") + dictated
                                                                        : QStringLiteral("no-text"))
        << "the late paste";
    userActs();
    target.send(QStringLiteral("read-text"));
    EXPECT_EQ(target.answer(), QStringLiteral("text ") + usersWords) << "the user's paste";
}

// A program that reads the clipboard over and over with a new process each time (a clipnotify loop with
// xclip), run beside the target or started from it into a session of its own (from a terminal's shell),
// never gets the text, while the target, asking through a new connection each time (whose identifier the
// server may have given a gone reader before), always does.
class ClipboardReader : public ClipboardDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(ClipboardReader, NeverGetsAPastesTextWhileTheTargetAlwaysDoes) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const QString loop = QStringLiteral(
        "while kill -0 $PPID 2>/dev/null; do xclip -o -selection clipboard 2>/dev/null; echo; sleep 0.02; "
        "done");
    QStringList independentLines;
    std::optional<testing::LineProcess> independent;
    if (GetParam()) {
        target.send(QStringLiteral("run-in-a-session ") + loop);
    } else {
        independent.emplace(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), loop},
                            [&](const QString& line) { independentLines.append(line); });
    }
    const QStringList& readerLines = GetParam() ? target.childLines() : independentLines;
    runUntil([&] { return readerLines.contains(usersWords); }, 30s);

    const FocusSnapshot snapshot = focusOn(target);
    offerPaste(snapshot.pid(), runTask(clipboard.save()));
    for (int ask = 0; ask < 10; ++ask) {
        target.send(QStringLiteral("ask UTF8_STRING"));
        EXPECT_EQ(target.answer(), QStringLiteral("text ") + dictated) << ask;
        runFor(30ms);
    }
    clipboard.endPaste(Clipboard::PasteEnd::taken);
    const qsizetype readsSoFar = readerLines.size();
    runUntil([&] { return readerLines.size() > readsSoFar + 5; }, 30s);
    for (const QString& line : readerLines) {
        EXPECT_FALSE(line.contains(QStringLiteral("dictated"))) << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(StartedFromTheTarget, ClipboardReader, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "yes" : "no"); });

// A terminal copies the text it pasted once its user confirmed the paste in a dialog of its own: that copy
// is taken back, the user's clipboard put back. The user's own copy of the pasted text in the terminal
// (they acted in its window since the paste key: a selection, their copy key) stays theirs.
class TerminalsCopyOfThePastedText : public ClipboardDesktop, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalsCopyOfThePastedText, IsTakenBackUnlessTheUserMadeIt) {
    const bool usersOwnCopy = GetParam();
    Peer user;
    userCopies(user, usersWords);
    Peer terminal;
    offerPasteInto(terminal);
    terminal.send(QStringLiteral("read-text"));
    EXPECT_EQ(terminal.answer(), QStringLiteral("text ") + dictated);
    runUntil([&] { return clipboard.pasteGiven(); }, 10s);
    clipboard.endPaste(Clipboard::PasteEnd::takenByTerminal);

    const xcb_window_t pastedInto = focusedWindow();
    // The confirmation dialog is another window of the terminal's own client.
    userActs(usersOwnCopy ? pastedInto : pastedInto + 1);
    terminal.send(QStringLiteral("copy-text ") + dictated);
    ASSERT_EQ(terminal.answer(), QStringLiteral("copied"));
    if (usersOwnCopy) {
        runFor(1s);
        user.send(QStringLiteral("read-text"));
        EXPECT_EQ(user.answer(), QStringLiteral("text ") + dictated);
    } else {
        waitForClipboardBack(user, 10s);
    }
}

INSTANTIATE_TEST_SUITE_P(ByTheUser, TerminalsCopyOfThePastedText, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "yes" : "no"); });

// MULTIPLE, as the ICCCM asks of every owner: each pair converted as if asked alone, and a format we do not
// offer refused in its pair alone.
TEST_F(ClipboardDesktop, ARequestForSeveralFormatsAtOnceGetsEachOfferedOne) {
    clipboard.offerText(dictated);
    RawRequestor requestor;

    const auto [pairs, data] = requestor.askEach({"UTF8_STRING", "image/png", "TARGETS"});
    ASSERT_EQ(pairs.size(), 6u) << "MULTIPLE was refused";
    EXPECT_NE(pairs[1], std::uint32_t{XCB_ATOM_NONE});
    EXPECT_EQ(pairs[3], std::uint32_t{XCB_ATOM_NONE}) << "a picture we do not offer was answered";
    EXPECT_NE(pairs[5], std::uint32_t{XCB_ATOM_NONE});
    EXPECT_EQ(QString::fromUtf8(data[0]), dictated);
    EXPECT_TRUE(data[1].isEmpty());
    EXPECT_FALSE(data[2].isEmpty());
}

TEST_F(ClipboardDesktop, AnApplicationPastingWhileOurMainThreadIsBusyGetsTheText) {
    Peer reader;
    offerPaste(reader.pid(), {});

    reader.send(QStringLiteral("read-text-after 500"));
    runFor(100ms);  // the command is on its way
    // The main thread stands still for longer than a toolkit waits for the clipboard's answer (Qt: 5 s).
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(reader.answer(), QStringLiteral("text ") + dictated);
    runUntil([&] { return clipboard.pasteGiven(); }, 10s);
}

// A target that stands still at the paste for longer than the paste may go unfetched: the next strategy
// delivers the text, and the Ctrl+V the target runs late inserts neither the text again nor the user's
// old clipboard, which comes back after it.
class StoppedAtThePaste : public ClipboardDesktop,
                          public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(StoppedAtThePaste, GetsTheTextOnceAndNeverTheUsersClipboard) {
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const FocusSnapshot snapshot = focusOn(target);

    const testing::StoppedProgram stopped(target.started(), GetParam());
    const TextInjector::Outcome outcome =
        runTask(TextInjector(desktop, notOurWindow).inject(dictated, snapshot), 60s);
    EXPECT_NE(outcome.strategy, QStringLiteral("clipboard")) << "a paste nobody fetched counted as done";

    try {
        runUntil([&] { return target.line() == dictated; }, 30s);
    } catch (const testing::WaitTimedOut&) {
        ADD_FAILURE() << "the target holds: " << target.lines().join(QStringLiteral(" | ")).toStdString();
    }
    waitForClipboardBack(user, 30s);
    EXPECT_EQ(target.line(), dictated);
    for (const QString& line : target.lines()) {
        EXPECT_FALSE(line.contains(usersWords)) << line.toStdString();
        EXPECT_LE(line.count(QStringLiteral("dictated")), 1) << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(ForLongerThanTheWait, StoppedAtThePaste, ::testing::Values(1500ms, 5500ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

TEST_F(ClipboardDesktop, ManyPastesBesideBusyProcessesEachArriveWholeAndOnce) {
    const testing::BusyProcesses busy;
    Peer user;
    userCopies(user, usersWords);
    Peer target;
    const FocusSnapshot snapshot = focusOn(target);
    const TextInjector injector(desktop, notOurWindow);

    constexpr int pastes = 40;
    for (int index = 0; index < pastes; ++index) {
        SCOPED_TRACE(index);
        const QString text = dictated + QLatin1Char(' ') + QString::number(index);
        runTask(injector.inject(text, snapshot), 60s);
        runUntil([&] { return target.line() == text; }, 30s);
        target.send(QStringLiteral("clear"));
        runUntil([&] { return target.line().isEmpty(); }, 30s);
    }
    for (const QString& line : target.lines()) {
        // Typed key by key (a paste not taken in time), a line grows; it never holds two texts.
        EXPECT_TRUE(dictated.startsWith(line.left(dictated.size()))) << line.toStdString();
        EXPECT_LE(line.count(QStringLiteral("dictated")), 1) << line.toStdString();
        EXPECT_FALSE(line.contains(usersWords)) << line.toStdString();
    }
    waitForClipboardBack(user, 30s);
}

// What we hold outlives us with the tests' own clipboard manager, which fetches format by format, and with
// a desktop's, which fetches them all at once through MULTIPLE.
class ClipboardManagers : public ClipboardDesktop,
                          public ::testing::WithParamInterface<testing::ClipboardManagerKind> {};

TEST_P(ClipboardManagers, KeepWhatWeHoldAfterWeExit) {
    const testing::ClipboardManagerProcess manager(GetParam());
    Peer user;
    userCopies(user, usersWords);
    {
        // Another program of ours that pasted into a target which took the text, and exits while that
        // target may still ask for it again: the user's clipboard is what outlives it.
        const Peer target;
        X11Clipboard exiting;
        exiting.offerPaste(dictated, target.pid(), runTask(exiting.save()));
        exiting.endPaste(Clipboard::PasteEnd::taken);
        ASSERT_EQ(exiting.ownerPid(), static_cast<std::int32_t>(::getpid()));
        EXPECT_TRUE(runTask(exiting.handOverToManager(2s)));
    }
    waitForClipboardBack(user, 30s);
}

INSTANTIATE_TEST_SUITE_P(TestsAndDesktops, ClipboardManagers,
                         ::testing::ValuesIn(testing::clipboardManagerKinds),
                         [](const auto& info) { return testing::clipboardManagerName(info.param); });

TEST_F(ClipboardDesktop, WithoutAClipboardManagerTheHandOverEndsAtOnce) {
    clipboard.offerText(dictated);
    // Far longer than the test waits: nobody to wait for.
    EXPECT_FALSE(runTask(clipboard.handOverToManager(std::chrono::minutes(10)), 30s));
}

}  // namespace
}  // namespace pelm
