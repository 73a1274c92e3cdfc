// The whole product on the session's desktop (scripts/desktop-session): the built `pelm` with a signed-in
// account, its gateway a fake program on this computer. Right Alt held through XTEST while speech plays
// into the virtual microphone dictates into a test window; the gateway down ends in the error state with
// nothing typed; a second launch brings the first one's window back; every way to quit ends the program
// within the shutdown's bound while the gateway hangs; the wand's shortcut held over text selected in a Qt
// or GTK field sends that text to the gateway, and nothing once the field no longer has it selected.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gmock/gmock.h>
#include <signal.h>
#include <xcb/xcb.h>

#include "acceptance/AccessibleControls.h"
#include "acceptance/PelmProgram.h"
#include "app/controller/PermissionTrace.h"
#include "app/controller/SessionController.h"
#include "app/shell/QuitSignals.h"
#include "core/TraceFile.h"
#include "inject/DesktopTargets.h"
#include "network/FakeGatewayProcess.h"
#include "network/GatewayClient.h"
#include "platform/linux/AtspiAccessibleText.h"
#include "platform/linux/QtX11Display.h"
#include "platform/linux/X11DesktopWindows.h"
#include "platform/linux/XcbConnection.h"
#include "support/AccessibilityBus.h"
#include "support/BusyProcesses.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/ScreenReaderSuite.h"
#include "support/SoundServer.h"
#include "support/StartedPrograms.h"
#include "support/WindowManager.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::FakeGatewayProcess;
using testing::GtkEntryTarget;
using testing::PelmProcess;
using testing::runFor;
using testing::runUntil;
using testing::TargetApplication;

constexpr std::uint16_t kRightAlt = 61;  // the push-to-talk key's default binding
constexpr std::uint16_t kControl = 59;
constexpr std::uint16_t kQ = 12;
constexpr std::uint16_t kA = 0;
constexpr std::uint16_t kL = 37;  // with Control: the wand's default binding
constexpr std::uint16_t kEnd = 0x77;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kC = 8;
constexpr std::uint16_t kAlt = 58;
constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kD = 2;  // with Control and Alt: hands-free's default binding
constexpr std::uint16_t kF12 = 0x6F;
constexpr std::uint16_t kS = 1;
constexpr std::uint16_t kX = 7;
constexpr std::uint16_t kShift = 56;
constexpr std::uint16_t kP = 35;
constexpr std::uint16_t kE = 14;
constexpr std::uint16_t kM = 46;
constexpr std::uint16_t kBackspace = 51;
const QString kFinalText = QStringLiteral("Hello from the fake gateway.");

// Wide, for a loaded two-core machine; still below the wait for the hung gateway that a quit without the
// bounded shutdown would sit through.
constexpr auto kQuitLimit = SessionController::kShutdownLimit + 7s;
static_assert(kQuitLimit < GatewayClient::kReplyTimeoutAfterStop);

// Runs the event loop until `condition` holds; throws `what` when it did not within `limit`.
void waitUntil(const char* what, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    try {
        runUntil(condition, limit);
    } catch (const testing::WaitTimedOut&) {
        throw testing::WaitTimedOut(std::string("timed out waiting until ") + what);
    }
}

// What was appended to a trace file since this object was made.
class TraceTail {
public:
    explicit TraceTail(const char* fileName)
        : path_(QString::fromStdString((TraceFile::defaultDirectory() / fileName).string())) {
        start_ = QFileInfo(path_).size();
    }

    QString appended() const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Emptied meanwhile: all of it is new.
        if (file.size() >= start_) {
            file.seek(start_);
        }
        return QString::fromUtf8(file.readAll());
    }

private:
    QString path_;
    qint64 start_ = 0;
};

class PelmOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
        ASSERT_FALSE(qEnvironmentVariable("PELM_TEST_MIC_SINK").isEmpty())
            << "no virtual microphone (run inside scripts/desktop-session)";
    }

    void TearDown() override {
        if (HasFailure() && pelm) {
            std::fprintf(stderr, "--- pelm's log:\n%s\n---\n", qPrintable(pelm->log()));
        }
    }

    // Pelm's `environment` with the keyboard tap's thread pausing for `pause` after each of its round-trip
    // requests, as a preempted thread does (TapThreadPreemption.h).
    static QProcessEnvironment withTapThreadPauses(QProcessEnvironment environment,
                                                   std::chrono::milliseconds pause) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELM_TAP_THREAD_PREEMPTION));
        environment.insert(QStringLiteral("PELM_TEST_TAP_PAUSE_MS"), QString::number(pause.count()));
        // In a build with AddressSanitizer the preloaded module comes before the sanitizer's runtime: safe,
        // as it replaces nothing the runtime intercepts, so the runtime's check of that order is turned off.
        const QString sanitizerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(
            QStringLiteral("ASAN_OPTIONS"),
            sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        return environment;
    }

    // A port on this computer where nothing listens: a gateway that is down.
    static int closedPort() {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) {
            throw std::runtime_error("no free port");
        }
        return probe.serverPort();
    }

    // Starts pelm and waits until its window is up and it watches the keys.
    void launch(int gatewayPort) { launch(home.environment(gatewayPort)); }
    void launch(const QProcessEnvironment& environment) {
        pelm = std::make_unique<PelmProcess>(environment);
        waitUntil(
            "pelm watches the keys",
            [this] { return pelm->logContains(QStringLiteral("event tap started")) || !pelm->running(); },
            60s);
        if (!pelm->running()) {
            throw std::runtime_error("pelm ended at start-up");
        }
        waitUntil(
            "pelm shows its window", [this] { return dashboard() != 0; }, 30s);
    }

    // The window titled "Pelm" while it is shown.
    unsigned long dashboard() const {
        return testing::x11::largestViewableWindow(pelm->pid(), QStringLiteral("Pelm"));
    }

    // Gives the test window's field `field` ("line", "text") the keyboard focus, until it stays there.
    // Qt's accessibility bridge joins the bus a moment after the window shows, and a focus the field took
    // before that is never reported: pelm would not know that the field takes text. So the field takes the
    // focus anew, coming from the other field, once its program is on the bus (unless it stays off it).
    static void focusField(TargetApplication& target, const char* field = "line", bool onTheBus = true) {
        if (onTheBus) {
            waitUntil(
                "the test window is on the accessibility bus",
                [&target] { return testing::AccessibleControls(target.pid()).isOnTheBus(); }, 30s);
        }
        const QLatin1String other(qstrcmp(field, "line") == 0 ? "text" : "line");
        waitUntil(
            "the test window's field has the focus",
            [&target, field, other] {
                target.send(QStringLiteral("focus ") + other);
                target.send(QStringLiteral("focus ") + QLatin1String(field));
                try {
                    runUntil([&target, field] { return target.field("focus") == QLatin1String(field); }, 2s);
                } catch (const testing::WaitTimedOut&) {
                    return false;
                }
                runFor(300ms);
                return target.field("focus") == QLatin1String(field);
            },
            30s);
    }

    // Holds Right Alt while speech plays into the session's microphone, then lets go.
    void dictate() {
        const qsizetype startsBefore = dictationsStarted();
        keyboard.press(kRightAlt);
        keyboard.sync();
        waitForRecording(startsBefore);
        speak();
        keyboard.release(kRightAlt);
        keyboard.sync();
    }

    // How many dictations pelm has started so far.
    qsizetype dictationsStarted() const { return pelm->log().count(QStringLiteral("session input device")); }

    // The microphone streams pelm has open on the session's sound server.
    int recordingStreams() const {
        const QString listed = QString::fromStdString(
            testing::pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}));
        return static_cast<int>(
            listed.count(QStringLiteral("application.process.id = \"%1\"").arg(pelm->pid())));
    }

    // Waits until a dictation after the first `startsBefore` records.
    void waitForRecording(qsizetype startsBefore) {
        waitUntil(
            "the dictation records", [&] { return dictationsStarted() > startsBefore; }, 30s);
    }

    // Plays the speech into the session's microphone.
    void speak() {
        testing::runTool(
            QStringLiteral("paplay"),
            {QStringLiteral("--device=") + qEnvironmentVariable("PELM_TEST_MIC_SINK"), speech()});
    }

    // Gives pelm's window the keyboard focus, until it has it.
    void focusDashboard() {
        const unsigned long window = dashboard();
        keyboard.focus(window);
        waitUntil(
            "the window has the focus", [window] { return testing::x11::hasFocus(window); }, 20s);
    }

    // Clicks the middle of the control of `role` named `name` (any name when empty) in pelm's window,
    // once it shows one.
    void clickControl(const QString& role, const QString& name = {}) {
        testing::AccessibleControls controls(pelm->pid());
        QRect place;
        waitUntil(
            "pelm shows the control",
            [&] {
                const std::optional<testing::AccessibleObject> control = controls.find(role, name);
                place = control ? controls.screenRect(*control) : QRect();
                return place.isValid();
            },
            30s);
        keyboard.click(place.center().x(), place.center().y());
    }

    QString speech() {
        const QString path = folder.filePath(QStringLiteral("speech.wav"));
        if (!QFileInfo::exists(path)) {
            testing::runTool(QStringLiteral("espeak-ng"),
                             {QStringLiteral("-w"), path, QStringLiteral("hello from the desktop test")});
        }
        return path;
    }

    testing::DesktopKeyboard keyboard;
    testing::PelmHome home;
    QTemporaryDir folder;
    std::unique_ptr<PelmProcess> pelm;
};

TEST_F(PelmOnTheDesktop, TheGatewaysTextArrivesInTheFocusedFieldAndInTheHistory) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    focusField(target);

    dictate();
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    EXPECT_EQ(target.field("line").trimmed(), kFinalText);
    waitUntil(
        "the history holds the dictation", [&] { return home.historyTexts().size() == 1; }, 30s);
    ASSERT_EQ(home.historyTexts().size(), 1);
    EXPECT_EQ(home.historyTexts().front().trimmed(), kFinalText);

    // One call with the signed-in account's token (it wins over the fixed one) and the speech's audio.
    waitUntil(
        "the gateway's record shows the call's end",
        [&] {
            return !fake.calls().isEmpty() && fake.calls()[0].toObject()[QStringLiteral("ended")].toBool();
        },
        30s);
    const QJsonArray calls = fake.calls();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls[0].toObject();
    EXPECT_EQ(call[QStringLiteral("authorization")].toArray(),
              QJsonArray{QStringLiteral("Bearer ") + testing::SeededAccount::idToken});
    EXPECT_GT(call[QStringLiteral("audioBytes")].toInt(), 16'000) << "less than half a second of audio";
    EXPECT_TRUE(call[QStringLiteral("stopped")].toBool());
}

// Push-to-talk dictations one after another into another application, each pasted there, while the keyboard
// tap's thread pauses after each of its round-trip requests as a preempted thread does: every press after a
// paste starts a dictation, and each text arrives exactly once.
TEST_F(PelmOnTheDesktop, TwoHundredPushToTalkDictationsInARowArriveOnceEach) {
    FakeGatewayProcess fake(kFinalText);
    launch(withTapThreadPauses(home.environment(fake.port()), 3ms));
    TargetApplication target;
    focusField(target);

    constexpr int dictations = 200;
    for (int dictation = 1; dictation <= dictations; ++dictation) {
        SCOPED_TRACE(dictation);
        // A person's next press, a moment after the text appeared.
        runFor(100ms);
        const qsizetype startsBefore = dictationsStarted();
        keyboard.press(kRightAlt);
        keyboard.sync();
        waitForRecording(startsBefore);
        runFor(300ms);
        keyboard.release(kRightAlt);
        keyboard.sync();
        waitUntil(
            "the text arrives", [&] { return target.field("line").count(kFinalText) == dictation; }, 30s);
    }
    waitUntil(
        "the history holds every dictation", [&] { return home.historyTexts().size() == dictations; }, 30s);
    runFor(2s);
    EXPECT_EQ(target.field("line").count(kFinalText), dictations);
    EXPECT_EQ(dictationsStarted(), dictations);
    EXPECT_EQ(fake.calls().size(), dictations);
    EXPECT_EQ(home.historyTexts().size(), dictations);
    // Pasted each time: the injector names the strategy only when the ones before it failed.
    EXPECT_FALSE(pelm->logContains(QStringLiteral("injection succeeded via"))) << "a paste failed";
}

// Dictations one right after another: the gestures' keys, pelm's microphone streams and the gateway's
// record of its calls.
class BackToBackDictations : public PelmOnTheDesktop {
protected:
    enum class Gesture { pushToTalk, wand, handsFree };

    // Presses the gesture's keys and waits until its dictation records.
    void begin(Gesture gesture, qsizetype startsBefore) {
        switch (gesture) {
            case Gesture::pushToTalk:
                keyboard.press(kRightAlt);
                break;
            case Gesture::wand:
                keyboard.press(kControl);
                keyboard.press(kL);
                break;
            case Gesture::handsFree:
                keyboard.chord({kControl, kAlt}, kD);
                break;
        }
        keyboard.sync();
        waitForRecording(startsBefore);
    }

    // Lets go of the gesture's keys (toggles hands-free off).
    void end(Gesture gesture) {
        switch (gesture) {
            case Gesture::pushToTalk:
                keyboard.release(kRightAlt);
                break;
            case Gesture::wand:
                keyboard.release(kL);
                keyboard.release(kControl);
                break;
            case Gesture::handsFree:
                keyboard.chord({kControl, kAlt}, kD);
                break;
        }
        keyboard.sync();
    }

    static bool everyCallEnded(const QJsonArray& calls) {
        return std::all_of(calls.begin(), calls.end(),
                           [](const QJsonValue& call) { return call[QStringLiteral("ended")].toBool(); });
    }

    // Holds the push-to-talk key for `hold`.
    void holdPushToTalk(std::chrono::milliseconds hold) {
        keyboard.press(kRightAlt);
        keyboard.sync();
        runFor(hold);
        keyboard.release(kRightAlt);
        keyboard.sync();
    }

    // The audio the gateway got in its call number `call`.
    static int audioBytes(const FakeGatewayProcess& fake, qsizetype call) {
        return fake.calls()[call].toObject()[QStringLiteral("audioBytes")].toInt();
    }
    static constexpr int kBytesPerMillisecond = 32;  // 16 kHz, 16 bits, one channel

    // The audio the gateway gets for a push-to-talk press held `held` with no dictation before it.
    int audioOfAPressAlone(const FakeGatewayProcess& fake, std::chrono::milliseconds held) {
        holdPushToTalk(held);
        waitForEndedCalls(fake, 1);
        return audioBytes(fake, 0);
    }

    // Waits until the gateway has had `count` calls and each has ended.
    static void waitForEndedCalls(const FakeGatewayProcess& fake, qsizetype count) {
        waitUntil(
            "the calls end",
            [&] {
                const QJsonArray calls = fake.calls();
                return calls.size() >= count && everyCallEnded(calls);
            },
            20s);
    }
};

// Speaking in bursts: a push-to-talk dictation, then the next gesture a moment after its release, while
// the first one's text is still on its way (at once, or 600 ms after the stop from a gateway that cleans
// the text up). Every press held past the minimum records exactly once and ends at its own release (or
// second toggle): each call ends, each text arrives once, and no microphone stream is open a second after
// the last release.
class DictationAfterDictation : public BackToBackDictations,
                                public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(DictationAfterDictation, EveryPressHeldPastTheMinimumRecordsOnceAndEndsAtItsRelease) {
    const std::chrono::milliseconds stopAnswerAfter = GetParam();
    FakeGatewayProcess fake(kFinalText, stopAnswerAfter);
    launch(fake.port());
    TargetApplication target;
    focusField(target);

    const std::vector<std::pair<const char*, Gesture>> gestures{
        {"push-to-talk", Gesture::pushToTalk}, {"wand", Gesture::wand}, {"hands-free", Gesture::handsFree}};
    const std::vector<std::chrono::milliseconds> gaps{0ms, 50ms, 100ms, 200ms, 400ms, 1000ms};
    int dictations = 0;
    for (const auto& [name, second] : gestures) {
        for (const std::chrono::milliseconds gap : gaps) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(gap.count()) + " ms after the release");
            const qsizetype startsBefore = dictationsStarted();
            begin(Gesture::pushToTalk, startsBefore);
            if (dictations == 0) {
                ASSERT_EQ(recordingStreams(), 1)
                    << "pelm's microphone stream is not told apart:\n"
                    << testing::pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
            }
            runFor(300ms);
            end(Gesture::pushToTalk);
            runFor(gap);
            begin(second, startsBefore + 1);
            runFor(300ms);
            end(second);
            dictations += 2;
            // Without speech a dictation left recording would be ended by the no-audio watchdog seconds
            // later: the microphone is looked at a second after the release.
            runFor(1s);
            EXPECT_EQ(recordingStreams(), 0) << "the microphone stayed on after the last release";

            waitForEndedCalls(fake, dictations);
            waitUntil(
                "both texts arrive", [&] { return target.field("line").count(kFinalText) >= dictations; },
                20s);
            EXPECT_EQ(dictationsStarted(), startsBefore + 2);
            EXPECT_EQ(fake.calls().size(), dictations);
            EXPECT_EQ(target.field("line").count(kFinalText), dictations);
            if (HasFailure()) {
                return;  // a dictation left running spoils the rows after it
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GatewayAnswers, DictationAfterDictation, ::testing::Values(0ms, 600ms),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return info.param.count() == 0
                                        ? std::string("AtOnce")
                                        : std::to_string(info.param.count()) + "msAfterTheStop";
                         });

// A hands-free dictation ended by the gateway's end of speech is still finishing (the gateway answers the
// stop a second late, which leaves the test's own delays room on a busy machine) when a user who did not
// see it stop presses the toggle to stop it: nothing starts, no call is made, the microphone stays closed.
TEST_F(BackToBackDictations, AHandsFreeToggleWhileADictationThatStoppedByItselfFinishesIsItsStop) {
    FakeGatewayProcess fake(kFinalText, 1000ms, FakeGatewayProcess::EndOfSpeech{12});  // after 0.3 s of audio
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    const auto automaticStops = [this] {
        return pelm->log().count(QStringLiteral("auto-stop hands-free"));
    };

    int dictations = 0;
    for (const std::chrono::milliseconds gap : {0ms, 100ms, 200ms, 400ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms after the automatic stop");
        const qsizetype startsBefore = dictationsStarted();
        const qsizetype stopsBefore = automaticStops();
        begin(Gesture::handsFree, startsBefore);
        ++dictations;
        waitUntil(
            "the end of speech stops it", [&] { return automaticStops() > stopsBefore; }, 20s);
        runFor(gap);
        end(Gesture::handsFree);  // meant as its stop
        // A dictation started by the toggle would have called the gateway and ended by the end of speech.
        runFor(2s);
        EXPECT_EQ(recordingStreams(), 0) << "the toggle opened the microphone";
        waitForEndedCalls(fake, dictations);
        waitUntil(
            "the text arrives", [&] { return target.field("line").count(kFinalText) >= dictations; }, 20s);
        EXPECT_EQ(dictationsStarted(), startsBefore + 1) << "the toggle started a dictation";
        EXPECT_EQ(fake.calls().size(), dictations);
        if (HasFailure()) {
            return;
        }
    }
}

// With a gateway that answers the stop 600 ms late, a push-to-talk press 0–100 ms after a release is heard
// from its press on, though its dictation starts only once the one before has ended: the gateway gets
// about as much audio for it as for a press held as long with no dictation before it.
TEST_F(BackToBackDictations, AQuickSecondPushToTalkPressIsHeardFromItsPress) {
    FakeGatewayProcess fake(kFinalText, 600ms);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    constexpr auto held = 1500ms;
    constexpr int allowance = 150 * kBytesPerMillisecond;

    const int alone = audioOfAPressAlone(fake, held);
    qsizetype calls = 1;
    for (const std::chrono::milliseconds gap : {0ms, 50ms, 100ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms after the release");
        runFor(1s);
        holdPushToTalk(300ms);
        runFor(gap);
        holdPushToTalk(held);
        calls += 2;
        waitForEndedCalls(fake, calls);
        ASSERT_EQ(fake.calls().size(), calls);
        EXPECT_GE(audioBytes(fake, calls - 1), alone - allowance)
            << "ms of audio: " << audioBytes(fake, calls - 1) / kBytesPerMillisecond << " against "
            << alone / kBytesPerMillisecond << " for a press alone";
    }
    waitUntil(
        "the texts arrive", [&] { return target.field("line").count(kFinalText) >= calls; }, 20s);
    EXPECT_EQ(target.field("line").count(kFinalText), calls);
}

// The gateway cleans each text up 2.5 s after the stop. A push-to-talk press held 1.2 s right after a
// short dictation is let go before that one has ended: its dictation, what the microphone heard from the
// press to the release, goes to the gateway once the one before has ended (about as much audio as a press
// held as long alone, not what came after the release), and both texts arrive once each. The bubble says
// it listens while the key is held, then that it finishes until the texts are there.
TEST_F(BackToBackDictations, APushToTalkPressLetGoWhileTheDictationBeforeFinishesGivesItsText) {
    constexpr auto held = 1200ms;
    // Far below the second of audio a microphone left on until the press's turn would add.
    constexpr int allowance = 400 * kBytesPerMillisecond;
    const QString listening = QStringLiteral("Pelm: Listening");
    const QString finishing = QStringLiteral("Pelm: Finishing your transcript");
    FakeGatewayProcess fake(kFinalText, 2500ms);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    // What the bubble says on the accessibility bus: this program's own, where the bubble's trace in /tmp
    // is every program's.
    testing::AccessibleControls controls(pelm->pid());
    const auto bubbleSays = [&controls] {
        const std::optional<testing::AccessibleObject> status = controls.find(QStringLiteral("status bar"));
        return status ? controls.name(*status) : QString();
    };
    const auto texts = [&target] {
        return target.field("line").count(kFinalText);
    };

    const int alone = audioOfAPressAlone(fake, held);
    waitUntil(
        "the first text arrives", [&] { return texts() == 1; }, 20s);

    runFor(1s);
    holdPushToTalk(300ms);
    waitUntil(
        "the bubble says it finishes", [&] { return bubbleSays() == finishing; }, 20s);
    // Held while the gateway still cleans up the one before.
    keyboard.press(kRightAlt);
    keyboard.sync();
    QElapsedTimer pressed;
    pressed.start();
    bool listened = false;
    while (pressed.elapsed() < held.count()) {
        listened = listened || bubbleSays() == listening;
        runFor(50ms);
    }
    keyboard.release(kRightAlt);
    keyboard.sync();
    EXPECT_TRUE(listened) << "the bubble did not say it listens while the key was held";
    waitUntil(
        "the bubble says it finishes again", [&] { return bubbleSays() == finishing; }, 20s);
    // Until the last text: neither listening nor starting again (the bubble may hide as the text goes out).
    QStringList saidAfterTheRelease;
    while (texts() < 3 && saidAfterTheRelease.size() < 1000) {
        saidAfterTheRelease.append(bubbleSays());
        runFor(50ms);
    }
    saidAfterTheRelease.removeDuplicates();
    EXPECT_FALSE(saidAfterTheRelease.contains(listening) ||
                 saidAfterTheRelease.contains(QStringLiteral("Pelm: Starting\u2026")))
        << saidAfterTheRelease.join(QStringLiteral(", ")).toStdString();

    waitForEndedCalls(fake, 3);
    waitUntil(
        "both texts arrive", [&] { return texts() >= 3; }, 20s);
    waitUntil(
        "the history holds every dictation", [&] { return home.historyTexts().size() == 3; }, 20s);
    runFor(1s);
    EXPECT_EQ(recordingStreams(), 0) << "the microphone stayed on after the last release";
    EXPECT_EQ(texts(), 3);
    ASSERT_EQ(fake.calls().size(), 3);
    EXPECT_EQ(dictationsStarted(), 3);
    // The calls in the order of the presses: the short one, then the one let go before its turn.
    EXPECT_LT(audioBytes(fake, 1), alone - allowance);
    EXPECT_NEAR(audioBytes(fake, 2), alone, allowance)
        << "ms of audio: " << audioBytes(fake, 2) / kBytesPerMillisecond << " against "
        << alone / kBytesPerMillisecond << " for a press alone";
}

TEST_F(PelmOnTheDesktop, WithTheGatewayDownADictationEndsInTheErrorStateAndTypesNothing) {
    const TraceTail bubble("pelm-bubble.log");
    launch(closedPort());
    TargetApplication target;
    focusField(target);

    dictate();
    // The bubble traces every state it shows.
    waitUntil(
        "the bubble shows an error",
        [&] { return bubble.appended().contains(QStringLiteral("state=error(")); }, 60s);
    // On the accessibility bus while the user stays in their field: the bubble is a status named after the
    // error, and a notification saying it appears.
    testing::AccessibleControls controls(pelm->pid());
    const std::optional<testing::AccessibleObject> notification =
        controls.find(QString::fromLatin1(testing::kNotificationRoleName));
    const std::optional<testing::AccessibleObject> status = controls.find(QStringLiteral("status bar"));
    ASSERT_TRUE(notification && status) << "the bubble's error is not on the accessibility bus";
    EXPECT_TRUE(controls.name(*status).startsWith(QStringLiteral("Pelm: ")))
        << controls.name(*status).toStdString();
    EXPECT_EQ(controls.name(*notification), controls.name(*status));
    runFor(3s);
    EXPECT_EQ(target.field("line"), QString());
    EXPECT_THAT(home.historyTexts(), ::testing::IsEmpty());
    EXPECT_TRUE(pelm->running());
}

// Pelm beside Debian's screen reader in its default settings, one for the suite's tests: what a blind user
// hears while the keyboard stays in their application, or in the field they typed into.
class PelmHeardByAScreenReader : public testing::ScreenReaderSuite<PelmOnTheDesktop> {
protected:
    // A push-to-talk dictation into the test window's field with the screen reader stopped until the
    // bubble's trace shows `shown` ("state=finalizing") and `after` more has passed, as a screen reader
    // on a loaded machine falls seconds behind.
    void dictateWithTheScreenReaderBehind(TargetApplication& target, const QString& shown,
                                          std::chrono::milliseconds after = 0ms) {
        const TraceTail bubble("pelm-bubble.log");
        focusField(target);
        startListening();
        const testing::ScreenReader::Behind behind(*screenReader);
        dictate();
        const std::string what = "the bubble shows " + shown.toStdString();
        waitUntil(
            what.c_str(), [&] { return bubble.appended().contains(shown); }, 60s);
        runFor(after);
    }
};

// Push-to-talk into another application, the gateway answering a moment after the release: listening and
// finishing are spoken, and the text arrives in the field, which kept the focus.
TEST_F(PelmHeardByAScreenReader, PushToTalkIsSpokenListeningAndFinishingWhileTheFocusStaysInTheField) {
    FakeGatewayProcess fake(kFinalText, 3s);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    startListening();

    // The user speaks once they heard that Pelm listens.
    const qsizetype startsBefore = dictationsStarted();
    keyboard.press(kRightAlt);
    keyboard.sync();
    waitForRecording(startsBefore);
    expectHeard(QStringLiteral("Pelm: Listening"));
    speak();
    keyboard.release(kRightAlt);
    keyboard.sync();
    expectHeard(QStringLiteral("Pelm: Finishing your transcript"));
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    EXPECT_EQ(target.field("focus"), QStringLiteral("line"));
}

// A dictation with the gateway down: why it failed is spoken, and no paste that did not happen.
TEST_F(PelmHeardByAScreenReader, AFailedDictationIsSpokenWithItsReasonWhileTheFocusStaysInTheField) {
    const TraceTail bubble("pelm-bubble.log");
    launch(closedPort());
    TargetApplication target;
    focusField(target);
    startListening();

    dictate();
    // The bubble traces every state it shows, an error with its message.
    const QRegularExpression shownError(QStringLiteral("state=error\\((.+?)\\) isVisible="));
    QRegularExpressionMatch error;
    waitUntil(
        "the bubble shows an error",
        [&] {
            error = shownError.match(bubble.appended());
            return error.hasMatch();
        },
        60s);
    expectHeard(QStringLiteral("Pelm: ") + error.captured(1));
    EXPECT_EQ(target.field("line"), QString());
    EXPECT_FALSE(screenReader->hasSaid(QStringLiteral("Pasted"))) << screenReader->transcript();
}

// Push-to-talk held past the moment a toolkit takes a focus change for a deactivation, with the screen
// reader seconds behind: listening and finishing are each heard whole when it comes to them, and the
// push-to-talk key, which Pelm grabs, does not make the target window heard leaving and coming back.
TEST_F(PelmHeardByAScreenReader, PushToTalkIsHeardWholeByAScreenReaderBehindAndTheTargetIsNotAnnouncedAgain) {
    FakeGatewayProcess fake(kFinalText, 1s);
    launch(fake.port());
    TargetApplication target;
    dictateWithTheScreenReaderBehind(target, QStringLiteral("state=finalizing"));
    expectHeard(QStringLiteral("Pelm: Listening"));
    expectHeard(QStringLiteral("Pelm: Finishing your transcript"));
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    screenReader->waitUntilQuiet(2s, 30s);
    EXPECT_FALSE(screenReader->hasSaid(QStringLiteral("inject target"))) << screenReader->transcript();
}

// A dictation pasted into the field, then one that fails, the gateway gone: nothing is said to have been
// pasted. (Orca says "Pasted contents from clipboard." on any focus change while the last key it saw that
// was not a modifier is a paste key, as Pelm's own paste leaves it: a push-to-talk grab that made the
// field's window lose the keyboard and get it back was such a change.)
TEST_F(PelmHeardByAScreenReader, AFailedDictationAfterAPastedOneIsNotSaidToPaste) {
    auto fake = std::make_unique<FakeGatewayProcess>(kFinalText);
    launch(fake->port());
    TargetApplication target;
    focusField(target);
    dictate();
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    fake.reset();
    startListening();

    dictate();
    expectHeard(QStringLiteral("Pelm: The speech gateway could not be reached."));
    screenReader->waitUntilQuiet(2s, 30s);
    EXPECT_FALSE(screenReader->hasSaid(QStringLiteral("Pasted"))) << screenReader->transcript();
    EXPECT_FALSE(screenReader->hasSaid(QStringLiteral("inject target"))) << screenReader->transcript();
}

// A dictation with the gateway down, the screen reader seconds behind: it hears each state as it was when
// it appeared, the failure once, in the gateway's own words, with no service code and nothing vaguer after
// it, and no paste.
TEST_F(PelmHeardByAScreenReader, AFailedDictationIsHeardAsItWasByAScreenReaderBehind) {
    launch(closedPort());
    TargetApplication target;
    // Then as long again as a replacement of the error would take.
    dictateWithTheScreenReaderBehind(target, QStringLiteral("state=error("), 3s);
    expectHeard(QStringLiteral("Pelm: Listening"));
    expectHeard(QStringLiteral("Pelm: The speech gateway could not be reached."));
    screenReader->waitUntilQuiet(2s, 30s);
    EXPECT_EQ(screenReader->said().filter(QStringLiteral("gateway could not be reached")).size(), 1)
        << screenReader->transcript();
    for (const char* unsaid : {"Transcription failed", "upstreamUnavailable", "Pasted"}) {
        EXPECT_FALSE(screenReader->hasSaid(QString::fromLatin1(unsaid))) << screenReader->transcript();
    }
}

// A term already in the vocabulary typed into its field, then Return: each answer is spoken naming the
// field, and the keyboard stays there.
TEST_F(PelmHeardByAScreenReader, ATermAlreadyInTheVocabularyIsSpokenAsTypedAndAtReturn) {
    QFile dictionary(home.dataFolder() + QStringLiteral("/dictionary.json"));
    ASSERT_TRUE(QDir().mkpath(home.dataFolder()) && dictionary.open(QIODevice::WriteOnly));
    dictionary.write(R"(["Pelm"])");
    dictionary.close();
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    clickControl(QStringLiteral("list item"), QStringLiteral("Vocabulary"));
    clickControl(QStringLiteral("text"), QStringLiteral("New terms"));
    testing::AccessibleControls controls(pelm->pid());
    std::optional<testing::AccessibleObject> field;
    waitUntil(
        "the new terms' field has the keyboard",
        [&] {
            field = controls.find(QStringLiteral("text"), QStringLiteral("New terms"));
            return field && controls.isFocused(*field);
        },
        30s);
    startListening();

    for (const std::uint16_t key : {kP, kE, kL, kM}) {
        keyboard.tap(key);
    }
    keyboard.sync();
    expectHeard(QStringLiteral("New terms: \u201Cpelm\u201D is already in your vocabulary."));
    keyboard.tap(kReturn);
    keyboard.sync();
    expectHeard(QStringLiteral("New terms: Those terms are already in your vocabulary."));
    EXPECT_TRUE(controls.isFocused(*field)) << "the keyboard left the field";
}

// A hands-free dictation started and stopped with the mouse on the Home page: the clicked button keeps the
// keyboard focus, and the text must not be typed there (each space would press the button again, and
// start or stop another dictation). It is left on the clipboard, as for any target that takes no text.
TEST_F(PelmOnTheDesktop, AHandsFreeDictationStoppedWithTheMouseIsOneDictationAndPressesNoControl) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();

    clickControl(QStringLiteral("push button"), QStringLiteral("Start hands-free"));
    waitForRecording(0);
    speak();
    clickControl(QStringLiteral("push button"), QStringLiteral("Stop dictation"));

    waitUntil(
        "the history holds the dictation", [&] { return !home.historyTexts().isEmpty(); }, 60s);
    // Time for the presses that typed text would make.
    runFor(5s);
    EXPECT_EQ(home.historyTexts().size(), 1);
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_EQ(dictationsStarted(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), kFinalText);
    EXPECT_TRUE(testing::AccessibleControls(pelm->pid())
                    .find(QStringLiteral("push button"), QStringLiteral("Start hands-free")))
        << "the hands-free button does not offer a new start";
}

// A dictation into a text field of pelm's own window, the Vocabulary page's new term, arrives there once,
// without synthetic keys.
TEST_F(PelmOnTheDesktop, ADictationIntoPelmsOwnTextFieldArrivesThereOnce) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    clickControl(QStringLiteral("list item"), QStringLiteral("Vocabulary"));
    clickControl(QStringLiteral("text"));

    dictate();
    testing::AccessibleControls controls(pelm->pid());
    const auto fieldText = [&controls] {
        const std::optional<testing::AccessibleObject> field = controls.find(QStringLiteral("text"));
        return field ? controls.text(*field) : QString();
    };
    waitUntil(
        "the text arrives", [&] { return fieldText().contains(kFinalText); }, 60s);
    waitUntil(
        "the history holds the dictation", [&] { return !home.historyTexts().isEmpty(); }, 30s);
    runFor(3s);
    EXPECT_EQ(fieldText().trimmed(), kFinalText);
    EXPECT_EQ(home.historyTexts().size(), 1);
    EXPECT_EQ(dictationsStarted(), 1);
    // Straight into the field: keys typed into our own window are what pressed its controls.
    EXPECT_FALSE(pelm->logContains(QStringLiteral("via 'keystrokes'"))) << "typed with synthetic keys";
}

// The Vocabulary page's add field answers each edit anew: after an add, its confirmation lasts only until
// the next edit, and a term already stored is told as such each time it is typed, on the field (its
// description) and by the alert naming the field.
TEST_F(PelmOnTheDesktop, AfterAnAddATermAlreadyStoredIsToldEachTimeItIsTyped) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    clickControl(QStringLiteral("list item"), QStringLiteral("Vocabulary"));
    clickControl(QStringLiteral("text"), QStringLiteral("New terms"));
    testing::AccessibleControls controls(pelm->pid());
    const std::optional<testing::AccessibleObject> field =
        controls.find(QStringLiteral("text"), QStringLiteral("New terms"));
    ASSERT_TRUE(field);
    waitUntil(
        "the add field has the keyboard", [&] { return controls.isFocused(*field); }, 10s);
    const auto typePelm = [this] {
        for (const std::uint16_t key : {kP, kE, kL, kM}) {
            keyboard.tap(key);
        }
        keyboard.sync();
    };
    // Told on the field and by the notification that names it.
    const auto told = [&](const QString& message) {
        return controls.description(*field) == message &&
               controls
                   .find(QString::fromLatin1(testing::kNotificationRoleName),
                         QStringLiteral("New terms: ") + message)
                   .has_value();
    };

    typePelm();
    keyboard.tap(kReturn);
    keyboard.sync();
    EXPECT_NO_THROW(waitUntil(
        "the add is confirmed", [&] { return told(QStringLiteral("Added 1 term to your vocabulary.")); },
        20s));
    const QString stored = QStringLiteral("\u201Cpelm\u201D is already in your vocabulary.");
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        typePelm();
        EXPECT_NO_THROW(waitUntil(
            "the stored term is told", [&] { return told(stored); }, 20s))
            << "the field is described as \"" << controls.description(*field).toStdString() << '"';
        for (int erased = 0; erased < 4; ++erased) {
            keyboard.tap(kBackspace);
        }
        keyboard.sync();
        waitUntil(
            "the field is empty", [&] { return controls.text(*field).isEmpty(); }, 10s);
    }
}

// The own-key model fields set as a screen reader or voice control sets them, without a key: the engine
// file keeps what they show.
TEST_F(PelmOnTheDesktop, ModelNamesSetOverTheAccessibilityBusAreSavedToTheEngineFile) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    clickControl(QStringLiteral("list item"), QStringLiteral("Settings"));
    clickControl(QStringLiteral("radio button"), QStringLiteral("Your keys"));
    const auto stored = [this](const char* key) {
        QFile file(home.dataFolder() + QStringLiteral("/engine.json"));
        return file.open(QIODevice::ReadOnly)
                   ? QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key)).toString()
                   : QString();
    };
    const struct {
        const char* field;
        const char* key;
        const char* text;
    } fields[] = {{"STT model", "byokSTTModel", "scribe_v2"}, {"LLM model", "byokLLMModel", "gpt-5-mini"}};
    testing::AccessibleControls controls(pelm->pid());
    for (const auto& field : fields) {
        SCOPED_TRACE(field.field);
        std::optional<testing::AccessibleObject> found;
        waitUntil(
            "pelm shows the field",
            [&] {
                found = controls.find(QStringLiteral("text"), QString::fromLatin1(field.field));
                return found.has_value();
            },
            30s);
        ASSERT_TRUE(controls.setText(*found, QString::fromLatin1(field.text)));
        EXPECT_NO_THROW(waitUntil(
            "the engine file keeps the text", [&] { return stored(field.key) == QLatin1String(field.text); },
            10s))
            << "engine.json has " << stored(field.key).toStdString();
    }
}

TEST_F(PelmOnTheDesktop, ASecondLaunchExitsAndTheFirstBringsItsHiddenWindowBack) {
    const testing::WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    struct Hiding {
        const char* name;
        void (*hide)(unsigned long window);
    };
    const Hiding hidings[] = {{"closed", testing::x11::requestClose}, {"iconified", testing::x11::iconify}};
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    for (const Hiding& hiding : hidings) {
        SCOPED_TRACE(hiding.name);
        hiding.hide(dashboard());
        waitUntil(
            "the window is hidden", [&] { return dashboard() == 0; }, 20s);
        runFor(1s);
        ASSERT_TRUE(pelm->running()) << "hiding the window quit the program";

        PelmProcess second(home.environment(fake.port()));
        const std::optional<int> exitCode = second.waitForExit(30s);
        ASSERT_EQ(exitCode, 0) << qPrintable(second.log());
        waitUntil(
            "the window is shown again", [&] { return dashboard() != 0; }, 20s);
        waitUntil(
            "the window is active", [&] { return testing::activeWindow() == dashboard(); }, 20s);
        EXPECT_TRUE(testing::x11::hasFocus(dashboard()));
    }
}

TEST_F(PelmOnTheDesktop, EveryQuitEndsTheProgramWithinTheShutdownBoundWhileTheGatewayHangs) {
    struct Quit {
        const char* name;
        std::function<void()> quit;
    };
    const Quit quits[] = {
        {"Ctrl+Q in the window",
         [this] {
             focusDashboard();
             keyboard.chord({kControl}, kQ);
         }},
        {"SIGTERM",
         [this] {
             pelm->signal(SIGTERM);
         }},
    };
    for (const Quit& way : quits) {
        SCOPED_TRACE(way.name);
        FakeGatewayProcess fake(FakeGatewayProcess::Hang{});
        launch(fake.port());
        // The released dictation waits for the hung gateway's answer.
        dictate();
        waitUntil(
            "the hung gateway has the stop request",
            [&] {
                const QJsonArray calls = fake.calls();
                return calls.size() == 1 && calls[0].toObject()[QStringLiteral("stopped")].toBool();
            },
            30s);

        QElapsedTimer elapsed;
        elapsed.start();
        way.quit();
        const std::optional<int> exitCode = pelm->waitForExit(kQuitLimit);
        EXPECT_EQ(exitCode, 0) << "after " << elapsed.elapsed() << " ms";
        EXPECT_TRUE(pelm->logContains(QStringLiteral("shutting down"))) << "it ended without its shutdown";
        if (HasFailure()) {
            return;
        }
        pelm.reset();
    }
}

// An X server of the test's own, which another client of the test can grab: while grabbed it answers only
// that client, as the session's server does while an application that grabbed it stands still (stopped
// while it held the grab).
class PrivateXServer {
public:
    PrivateXServer() {
        process_.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp 3>\"$0\""),
                        folder_.filePath(QStringLiteral("display"))});
        if (!process_.waitForStarted(10'000)) {
            throw std::runtime_error("Xvfb did not start");
        }
        waitUntil(
            "the private X server names its display",
            [this] { return QFileInfo(folder_.filePath(QStringLiteral("display"))).size() > 0; }, 30s);
        QFile file(folder_.filePath(QStringLiteral("display")));
        file.open(QIODevice::ReadOnly);
        display_ = QStringLiteral(":") + QString::fromLatin1(file.readAll()).trimmed();
    }
    ~PrivateXServer() {
        release();
        process_.kill();
        process_.waitForFinished(10'000);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const QString& display() const { return display_; }

    // Another client grabs the server: every other client's requests wait until release().
    void grab() {
        grabber_ = xcb_connect(display_.toLatin1().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(grabber_), 0);
        xcb_grab_server(grabber_);
        std::free(xcb_get_input_focus_reply(grabber_, xcb_get_input_focus(grabber_), nullptr));
    }
    void release() {
        if (grabber_ != nullptr) {
            xcb_disconnect(grabber_);
            grabber_ = nullptr;
        }
    }

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString display_;
    xcb_connection_t* grabber_ = nullptr;
};

// The X server stops answering pelm (a stopped application holds a server grab) and every X call of its
// threads waits: a SIGTERM still ends it within a bound, by that signal, without the X server's help.
TEST_F(PelmOnTheDesktop, ASigtermEndsItWhileItsXServerDoesNotAnswer) {
    PrivateXServer server;
    FakeGatewayProcess fake(kFinalText);
    QProcessEnvironment environment = home.environment(fake.port());
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    pelm = std::make_unique<PelmProcess>(environment);
    waitUntil(
        "pelm watches the keys",
        [this] { return pelm->logContains(QStringLiteral("event tap started")) || !pelm->running(); }, 60s);
    ASSERT_TRUE(pelm->running());
    pelm->expectItsWatchdog();

    server.grab();
    QElapsedTimer elapsed;
    elapsed.start();
    pelm->signal(SIGTERM);
    constexpr auto limit = QuitSignals::kStallLimit + SessionController::kShutdownLimit + 5s;
    const bool ended = pelm->waitForExit(limit).has_value() || !pelm->running();
    server.release();
    EXPECT_TRUE(ended) << "still running " << elapsed.elapsed() << " ms after SIGTERM";
    EXPECT_TRUE(pelm->logContains(QLatin1String(testing::kShutdownStoodStill)));
}

// ---- The shortcut recorders ----

// Where a recorder of the push-to-talk key is.
enum class RecorderPlace { settings, onboarding };

// How the user turns away from a recorder that says "Press keys…".
enum class TurningAway { clickIntoAnotherApplication, escape, clickElsewhereInPelm };

class RecorderInPelm : public PelmOnTheDesktop {
protected:
    // No client grabs `key` with `x11Modifiers`: pelm's keyboard tap has let go of it (the test's own
    // grab, tried and undone, says so; only while pelm has no reason to grab it again).
    bool isFree(std::uint16_t key, unsigned int x11Modifiers) {
        if (!keyboard.grab(key, x11Modifiers)) {
            return false;
        }
        keyboard.ungrab(key, x11Modifiers);
        keyboard.sync();
        return true;
    }
    bool pushToTalkKeyIsFree() { return isFree(kRightAlt, testing::x11AnyModifier); }

    // Pelm's window at the top left of the screen, the test window below it at the right, so that a click
    // meant for one never lands on the other.
    void placeWindows(TargetApplication& target) {
        testing::x11::moveTo(dashboard(), 0, 0);
        unsigned long targetWindow = 0;
        waitUntil(
            "the test window is shown",
            [&] {
                targetWindow =
                    testing::x11::largestViewableWindow(target.pid(), QStringLiteral("inject target"));
                return targetWindow != 0;
            },
            30s);
        testing::x11::moveTo(targetWindow, 860, 760);
        waitUntil(
            "the windows stand apart",
            [&] {
                // Any command makes the test window report where its fields are now.
                target.send(QStringLiteral("select line"));
                runFor(100ms);
                const QRect pelmRect = testing::x11::screenRect(dashboard());
                const QRect targetRect = testing::x11::screenRect(targetWindow);
                return pelmRect.isValid() && targetRect.isValid() && !pelmRect.intersects(targetRect) &&
                       targetRect.contains(target.centreOf("line"));
            },
            30s);
    }

    // Turns the wheel over pelm's window until the control stands well inside it.
    void scrollTo(const QString& role, const QString& name) {
        testing::AccessibleControls controls(pelm->pid());
        waitUntil(
            "the control is in view",
            [&] {
                const QRect window = testing::x11::screenRect(dashboard()).adjusted(0, 40, 0, -40);
                const std::optional<testing::AccessibleObject> control = controls.find(role, name);
                const QRect place = control ? controls.screenRect(*control) : QRect();
                if (place.isValid() && window.contains(place)) {
                    return true;
                }
                const bool below = !place.isValid() || place.top() > window.center().y();
                keyboard.click(window.center().x(), window.center().y(), below ? 5 : 4);
                keyboard.sync();
                runFor(100ms);
                return false;
            },
            30s);
    }

    // Clicks the push-to-talk key's recorder at `place` and waits until it holds the hotkeys.
    void startRecordingThePushToTalkKey(RecorderPlace place) {
        const QString recorder = QStringLiteral("Push-to-talk key");
        if (place == RecorderPlace::settings) {
            clickControl(QStringLiteral("list item"), QStringLiteral("Settings"));
            scrollTo(QStringLiteral("push button"), recorder);
        } else {
            // The trial's practice field (shown once the set-up is complete) takes the focus a moment after
            // the step shows; a recorder clicked before would lose it to the field.
            const QString change = QStringLiteral("Change shortcut");
            testing::AccessibleControls controls(pelm->pid());
            waitUntil(
                "the shortcut trial shows and has settled",
                [&] {
                    if (!controls.find(QStringLiteral("push button"), change)) {
                        return false;
                    }
                    const std::optional<testing::AccessibleObject> field =
                        controls.find(QStringLiteral("text"));
                    return !field || controls.isFocused(*field);
                },
                30s);
            clickControl(QStringLiteral("push button"), change);
        }
        clickControl(QStringLiteral("push button"), recorder);
        waitUntil(
            "the recorder holds the hotkeys", [&] { return pushToTalkKeyIsFree(); }, 30s);
    }
};

struct TurningAwayCase {
    const char* name;
    RecorderPlace place;
    TurningAway way;
};

void PrintTo(const TurningAwayCase& turningAway, std::ostream* out) {
    *out << turningAway.name;
}

class TurningAwayFromARecorder : public RecorderInPelm,
                                 public ::testing::WithParamInterface<TurningAwayCase> {};

// A recorder listens inside pelm only, and while it records every hotkey rests: once the user turns away
// from it, push-to-talk works again at once, in another application too.
TEST_P(TurningAwayFromARecorder, LetsPushToTalkWorkAtOnceInAnotherApplication) {
    const TurningAwayCase& turningAway = GetParam();
    const testing::WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    if (turningAway.place == RecorderPlace::onboarding) {
        home.resumeOnboardingAt(4);  // the shortcut trial
    }
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    placeWindows(target);
    focusDashboard();
    startRecordingThePushToTalkKey(turningAway.place);

    const QPoint line = target.centreOf("line");
    switch (turningAway.way) {
        case TurningAway::clickIntoAnotherApplication:
            keyboard.click(line.x(), line.y());
            break;
        case TurningAway::escape:
            keyboard.tap(kEscape);
            break;
        case TurningAway::clickElsewhereInPelm: {
            // The row's title: a click that moves no focus.
            testing::AccessibleControls controls(pelm->pid());
            const std::optional<testing::AccessibleObject> title =
                controls.find(QStringLiteral("label"), QStringLiteral("Hotkey"));
            ASSERT_TRUE(title) << "no row title";
            const QPoint centre = controls.screenRect(*title).center();
            keyboard.click(centre.x(), centre.y());
            break;
        }
    }
    keyboard.sync();
    // As a screen reader hears it: the recorder no longer records. (No grab of the test's own probes the
    // key now: it could stand in the way of the tap's grab again.)
    {
        testing::AccessibleControls controls(pelm->pid());
        waitUntil(
            "the recorder no longer records",
            [&] {
                const std::optional<testing::AccessibleObject> recorder =
                    controls.find(QStringLiteral("push button"), QStringLiteral("Push-to-talk key"));
                return recorder && controls.description(*recorder) == QLatin1String("Change shortcut");
            },
            10s);
    }
    keyboard.click(line.x(), line.y());
    waitUntil(
        "the test window's field has the focus",
        [&] { return target.field("focus") == QLatin1String("line"); }, 30s);
    dictate();
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    EXPECT_EQ(dictationsStarted(), 1);
    EXPECT_EQ(fake.calls().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TurningAwayFromARecorder,
    ::testing::Values(TurningAwayCase{"SettingsThenAClickIntoAnotherApplication", RecorderPlace::settings,
                                      TurningAway::clickIntoAnotherApplication},
                      TurningAwayCase{"SettingsThenEscape", RecorderPlace::settings, TurningAway::escape},
                      TurningAwayCase{"SettingsThenAClickElsewhereInPelm", RecorderPlace::settings,
                                      TurningAway::clickElsewhereInPelm},
                      TurningAwayCase{"OnboardingThenEscape", RecorderPlace::onboarding, TurningAway::escape},
                      TurningAwayCase{"OnboardingThenAClickIntoAnotherApplication", RecorderPlace::onboarding,
                                      TurningAway::clickIntoAnotherApplication}),
    [](const auto& info) { return std::string(info.param.name); });

// Push-to-talk held while the user clicks a recorder (which rests the hotkeys): letting go of the key
// still ends the dictation, and its text is delivered as usual (to the clipboard: the focused recorder
// takes no text).
TEST_F(RecorderInPelm, APushToTalkKeyReleasedWhileARecorderRecordsEndsTheDictation) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    const QString wandRecorder = QStringLiteral("Magic Wand shortcut");
    clickControl(QStringLiteral("list item"), QStringLiteral("Settings"));
    scrollTo(QStringLiteral("push button"), wandRecorder);

    keyboard.press(kRightAlt);
    keyboard.sync();
    waitForRecording(0);
    speak();
    clickControl(QStringLiteral("push button"), wandRecorder);
    waitUntil(
        "the recorder holds the hotkeys", [&] { return isFree(kL, testing::x11Control); }, 30s);
    keyboard.release(kRightAlt);
    keyboard.sync();

    waitUntil(
        "the gateway has the dictation's stop",
        [&] {
            const QJsonArray calls = fake.calls();
            return !calls.isEmpty() && calls[0].toObject()[QStringLiteral("stopped")].toBool();
        },
        15s);
    waitUntil(
        "the history holds the dictation", [&] { return !home.historyTexts().isEmpty(); }, 30s);
    // The history is written as the text sets out; it reaches the clipboard once the ways before failed.
    waitUntil(
        "the text is left on the clipboard",
        [] { return QGuiApplication::clipboard()->text().trimmed() == kFinalText; }, 30s);
    EXPECT_EQ(home.historyTexts().size(), 1);
    EXPECT_EQ(dictationsStarted(), 1);
    EXPECT_EQ(fake.calls().size(), 1);
}

// The clipboard in daily use: the user's own contents, what a paste does to them, and what is left of them
// after pelm.
class PelmAndTheClipboard : public PelmOnTheDesktop {
protected:
    static inline const QString usersWords = QStringLiteral("words the user copied");

    // The user copies `usersWords` (this test process owns the clipboard).
    static void userCopies() {
        QGuiApplication::clipboard()->setText(usersWords);
        waitUntil(
            "the user's words are on the clipboard",
            [] { return QGuiApplication::clipboard()->ownsClipboard(); }, 10s);
    }

    // Waits until the clipboard holds the user's words again, put back by pelm (or kept after it).
    static void waitForUsersWords(const char* what) {
        try {
            runUntil([] { return QGuiApplication::clipboard()->text() == usersWords; }, 30s);
        } catch (const testing::WaitTimedOut&) {
            throw testing::WaitTimedOut(std::string("timed out waiting until ") + what +
                                        "; the clipboard holds \"" +
                                        QGuiApplication::clipboard()->text().toStdString() + '"');
        }
    }

    // Brings the window of `pid` to the front.
    void activate(std::int32_t pid) {
        waitUntil(
            "the window is in front",
            [&] {
                windows.requestActivation(pid);
                runFor(200ms);
                return windows.frontApplication().pid == pid;
            },
            30s);
    }

    X11DesktopWindows windows;
};

// The focused application stands still at the paste (as a busy one does) for longer than a paste may go
// unfetched: the paste does not count as done, the text arrives once by the next way, and the Ctrl+V the
// application runs late brings neither the user's old clipboard nor the text a second time; the user's
// clipboard comes back after it.
class StoppedAtThePaste : public PelmAndTheClipboard,
                          public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(StoppedAtThePaste, TheTextArrivesOnceAndTheUsersOldClipboardNever) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    userCopies();

    const qsizetype startsBefore = dictationsStarted();
    keyboard.press(kRightAlt);
    keyboard.sync();
    waitForRecording(startsBefore);
    speak();
    testing::StoppedProgram stopped(target.started(), 120s);
    keyboard.release(kRightAlt);
    keyboard.sync();
    // Pelm takes the clipboard for the paste; the application wakes up the parameter's time later.
    waitUntil(
        "pelm takes the clipboard", [] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 60s);
    QTimer::singleShot(GetParam(), [&stopped] { stopped.resume(); });

    try {
        runUntil([&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    } catch (const testing::WaitTimedOut&) {
        FAIL() << "the field held: " << target.lineHistory().join(QStringLiteral(" | ")).toStdString();
    }
    waitForUsersWords("the user's clipboard comes back");
    runFor(1s);
    EXPECT_EQ(target.field("line").trimmed(), kFinalText);
    for (const QString& line : target.lineHistory()) {
        EXPECT_FALSE(line.contains(usersWords)) << line.toStdString();
        EXPECT_LE(line.count(kFinalText), 1) << line.toStdString();
    }
    EXPECT_TRUE(
        pelm->logContains(QStringLiteral("clipboard: unsupported: no application fetched the pasted text")))
        << "the paste the application did not take counted as done";
}

INSTANTIATE_TEST_SUITE_P(LongerThanAPasteMayGoUnfetched, StoppedAtThePaste, ::testing::Values(1500ms, 5500ms),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

// Dictation after dictation beside busy programs: each text arrives whole and once, and the user's
// clipboard never lands in the field; it is the user's again at the end.
TEST_F(PelmAndTheClipboard, DictationsBesideBusyProgramsArriveWholeAndOnceAndNeverTheUsersClipboard) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    userCopies();
    const testing::BusyProcesses busy;

    constexpr int dictations = 12;
    for (int index = 0; index < dictations; ++index) {
        SCOPED_TRACE(index);
        dictate();
        waitUntil(
            "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
        target.send(QStringLiteral("set line "));
        waitUntil(
            "the field is empty again", [&] { return target.field("line").isEmpty(); }, 30s);
    }
    for (const QString& line : target.lineHistory()) {
        EXPECT_TRUE(kFinalText.startsWith(line.trimmed())) << line.toStdString();
    }
    waitForUsersWords("the user's clipboard comes back");
}

// After a paste pelm holds the user's clipboard (it put it back); a desktop's clipboard manager keeps it
// when pelm quits: the tests' own manager, which copies format by format, and xfsettingsd, which copies
// them all at once through MULTIPLE.
class ClipboardManagerAtQuit : public PelmAndTheClipboard,
                               public ::testing::WithParamInterface<testing::ClipboardManagerKind> {};

TEST_P(ClipboardManagerAtQuit, KeepsTheUsersClipboardThatPelmHeld) {
    const testing::ClipboardManagerProcess manager(GetParam());
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    userCopies();

    dictate();
    // The user's words are on the clipboard before the paste too: they count as put back only once pelm
    // has taken the clipboard for its paste.
    waitUntil(
        "pelm takes the clipboard", [] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 60s);
    waitUntil(
        "the text arrives", [&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    waitForUsersWords("pelm puts the user's clipboard back");

    pelm->signal(SIGTERM);
    EXPECT_EQ(pelm->waitForExit(kQuitLimit), 0);
    EXPECT_FALSE(pelm->logContains(QStringLiteral("clipboard manager refused")));
    waitForUsersWords("the manager keeps the clipboard");
}

INSTANTIATE_TEST_SUITE_P(TestsAndDesktops, ClipboardManagerAtQuit,
                         ::testing::ValuesIn(testing::clipboardManagerKinds),
                         [](const auto& info) { return testing::clipboardManagerName(info.param); });

// A terminal's Ctrl+V is no paste (it hands the control character to the program in it): the text is
// typed at once into a terminal without a paste key (xterm), and the user's clipboard stays theirs
// throughout; a terminal whose paste key is Ctrl+Shift+V (a VTE one) gets the text pasted with it, and the
// user's clipboard back right after. Push-to-talk dictations one after another: each press is one
// dictation whose microphone closes at its release, and each text arrives once.
struct TerminalCase {
    const char* name;
    testing::Terminal terminal;
    bool pastes;
    const char* windowClass = "";  // xterm's, when not its own: a terminal unknown by its class
    int dictations = 1;
};

class DictationIntoATerminal : public PelmAndTheClipboard,
                               public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(DictationIntoATerminal, ArrivesOnceAndLeavesTheUsersClipboardTheirs) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    userCopies();
    testing::TerminalTarget terminal(GetParam().terminal, QString::fromUtf8(GetParam().windowClass));
    activate(terminal.pid());

    bool clipboardTaken = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        clipboardTaken = clipboardTaken || !QGuiApplication::clipboard()->ownsClipboard();
    });
    watch.start(5);
    const int dictations = GetParam().dictations;
    for (int dictation = 1; dictation <= dictations; ++dictation) {
        SCOPED_TRACE(dictation);
        const qsizetype historyBefore = home.historyTexts().size();
        clipboardTaken = false;
        dictate();
        // A moment for the sound server to drop the stream; the no-audio watchdog would end one left open
        // only seconds later.
        runFor(1s);
        EXPECT_EQ(recordingStreams(), 0) << "the microphone stayed on after the release";
        waitUntil(
            "the dictation ends", [&] { return home.historyTexts().size() > historyBefore; }, 60s);
        if (GetParam().pastes) {
            waitUntil(
                "pelm pastes", [&] { return clipboardTaken; }, 30s);
            // Back once the terminal has taken the text, well before a paste that went unfetched gives it
            // back.
            runUntil([] { return QGuiApplication::clipboard()->text() == usersWords; }, 3s);
        } else {
            waitUntil(
                "pelm types the text",
                [&] {
                    return pelm->log().count(QStringLiteral("injection succeeded via 'keystrokes'")) ==
                           dictation;
                },
                60s);
        }
        EXPECT_EQ(dictationsStarted(), dictation);
        if (HasFailure()) {
            return;
        }
    }
    runFor(500ms);
    activate(terminal.pid());
    keyboard.tap(kReturn);
    keyboard.sync();
    const QString typed = terminal.submitted().value_or(QStringLiteral("<the terminal did not finish>"));
    watch.stop();
    // Whole and once each, and no control character (a Ctrl+V gives the program 0x16).
    QStringList texts(dictations, kFinalText);
    EXPECT_EQ(QString(typed).remove(QLatin1Char(' ')).toStdString(),
              texts.join(QString()).remove(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(clipboardTaken, GetParam().pastes);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), usersWords);
}

// A text of two lines into xfce4-terminal: the terminal shows it and asks the user to confirm the paste;
// when the user confirms (half a second or five later) it pastes the dictated text, never the user's
// clipboard, which is theirs meanwhile everywhere else, and again afterwards.
class ConfirmedTerminalPaste : public PelmAndTheClipboard,
                               public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(ConfirmedTerminalPaste, PastesTheDictatedText) {
    const QString twoLines = QStringLiteral("First line from the gateway.\nSecond line.");
    FakeGatewayProcess fake(twoLines);
    launch(fake.port());
    userCopies();
    testing::TerminalTarget terminal(testing::Terminal::xfce4Terminal, {}, 2);
    activate(terminal.pid());

    dictate();
    testing::AccessibleControls controls(terminal.pid());
    std::optional<testing::AccessibleObject> confirm;
    waitUntil(
        "the terminal asks to confirm the paste",
        [&] {
            return (confirm = controls.find(QStringLiteral("push button"), QStringLiteral("Paste")))
                .has_value();
        },
        60s);
    runFor(GetParam());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), usersWords) << "the user pasting elsewhere meanwhile";
    const QRect button = controls.screenRect(*confirm);
    keyboard.click(button.center().x(), button.center().y());
    // The terminal takes the clipboard itself with the text it pastes once confirmed: the user's clipboard
    // is theirs again all the same.
    waitForUsersWords("the user's clipboard comes back after the confirmed paste");
    activate(terminal.pid());
    keyboard.tap(kReturn);
    keyboard.sync();
    const QString typed = terminal.submitted().value_or(QStringLiteral("<the terminal did not finish>"));
    EXPECT_EQ(typed.toStdString(), twoLines.toStdString());
    waitForUsersWords("the user's clipboard is theirs after the terminal pasted");
}

INSTANTIATE_TEST_SUITE_P(ConfirmedAfter, ConfirmedTerminalPaste, ::testing::Values(500ms, 5s),
                         [](const auto& info) { return std::to_string(info.param.count()) + "ms"; });

// `count` numbered words: 90 make 719 characters, six seconds of typing key by key.
QString numberedWords(int count) {
    QStringList words;
    for (int index = 0; index < count; ++index) {
        words.append(QStringLiteral("word%1").arg(index, 3, 10, QLatin1Char('0')));
    }
    return words.join(QLatin1Char(' '));
}

// An xterm whose shell copies each character typed into it to a file as it arrives.
class LiveTerminal {
public:
    // `geometry` (xterm's, "COLSxROWS+X+Y") places it on the screen, where the user clicks into it.
    explicit LiveTerminal(const QString& geometry = QString()) {
        process_.setStandardErrorFile(QProcess::nullDevice());  // xterm's complaints about missing fonts
        QStringList arguments{QStringLiteral("-u8")};
        if (!geometry.isEmpty()) {
            arguments << QStringLiteral("-geometry") << geometry;
        }
        arguments << QStringLiteral("-e") << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("stty -icanon; exec dd bs=1 status=none of=\"$0\"") << path();
        process_.start(QStringLiteral("xterm"), arguments);
        if (!process_.waitForStarted(10000)) {
            throw std::runtime_error("xterm did not start");
        }
    }
    ~LiveTerminal() {
        process_.kill();
        process_.waitForFinished(3000);
    }

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

    // The characters typed into it so far.
    qint64 typedSize() const { return QFileInfo(path()).size(); }
    QString typed() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString path() const { return folder_.filePath(QStringLiteral("typed")); }

    QTemporaryDir folder_;
    QProcess process_;
};

INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutAPasteKey, DictationIntoATerminal,
    ::testing::Values(TerminalCase{"xterm", testing::Terminal::xterm, false},
                      TerminalCase{"xtermUnderAClassOfItsOwn", testing::Terminal::xterm, false, "MyTerm"},
                      TerminalCase{"xfce4Terminal", testing::Terminal::xfce4Terminal, true},
                      TerminalCase{"xtermTenDictationsInARow", testing::Terminal::xterm, false, "", 10},
                      TerminalCase{"xfce4TerminalTenDictationsInARow", testing::Terminal::xfce4Terminal, true,
                                   "", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The process of the display client that owns the clipboard; none when nobody does.
std::optional<std::int32_t> clipboardOwnerPid() {
    const std::optional<QtX11Display> x11 = qtX11Display();
    if (!x11) {
        return std::nullopt;
    }
    const xcb_atom_t clipboard = internAtom(x11->connection, "CLIPBOARD");
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x11->connection, xcb_get_selection_owner(x11->connection, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return clientPid(*x11, owner->owner);
}

// Pelm pasting into an entry of another application: a GTK entry (zenity) or our Qt window's line edit.
class PelmPastingIntoAnEntry : public PelmAndTheClipboard {
protected:
    // Starts the application, gives its entry the focus and returns the program.
    testing::StartedProgram openEntry(bool gtk) {
        if (gtk) {
            const std::int32_t pid = gtkTarget_.emplace().pid();
            waitUntil(
                "the entry is on the accessibility bus",
                [pid] { return testing::AccessibleControls(pid).isOnTheBus(); }, 30s);
            activate(pid);
            return gtkTarget_->started();
        }
        focusField(qtTarget_.emplace());
        return qtTarget_->started();
    }

    // The entry holds the dictated text once, and never held the user's words.
    void expectTheTextOnce() {
        if (gtkTarget_) {
            runFor(1s);
            activate(gtkTarget_->pid());
            keyboard.tap(kReturn);
            keyboard.sync();
            const QString entered =
                gtkTarget_->submitted().value_or(QStringLiteral("<zenity did not finish>"));
            EXPECT_EQ(entered.toStdString(), kFinalText.toStdString());
            return;
        }
        try {
            runUntil([this] { return qtTarget_->field("line").trimmed() == kFinalText; }, 30s);
        } catch (const testing::WaitTimedOut&) {
            ADD_FAILURE() << "the field held: "
                          << qtTarget_->lineHistory().join(QStringLiteral(" | ")).toStdString();
            return;
        }
        runFor(1s);
        EXPECT_EQ(qtTarget_->field("line").trimmed().toStdString(), kFinalText.toStdString());
        for (const QString& line : qtTarget_->lineHistory()) {
            EXPECT_LE(line.count(kFinalText), 1) << line.toStdString();
            EXPECT_FALSE(line.contains(usersWords)) << line.toStdString();
        }
    }

private:
    std::optional<TargetApplication> qtTarget_;
    std::optional<GtkEntryTarget> gtkTarget_;
};

// The focused application asks for the pasted text, then stands still before it has read it (a busy one,
// 10 to 40 ms after the Ctrl+V) for 3 s, or for longer than a toolkit waits for a clipboard (6 s): it is
// pasting, and the text arrives once, by that paste. The user pasting elsewhere meanwhile gets what they
// copied.
struct StopAfterAsking {
    const char* name;
    bool gtk;  // a GTK entry; otherwise a Qt line edit
    std::chrono::milliseconds afterPaste;
    std::chrono::milliseconds stoppedFor = 3s;
};

class StoppedWhilePasting : public PelmPastingIntoAnEntry,
                            public ::testing::WithParamInterface<StopAfterAsking> {};

TEST_P(StoppedWhilePasting, TheTextArrivesOnce) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    const testing::StartedProgram entry = openEntry(GetParam().gtk);
    userCopies();

    // Pelm takes the clipboard right before its Ctrl+V: the application is stopped the parameter's time
    // after that, not after anyone else's change of the clipboard. The stop, its timers and the clipboard's
    // signal end with the test, whichever way it ends.
    const QObject scope;
    bool offered = false;
    std::optional<testing::StoppedProgram> stopped;
    std::optional<QString> readMeanwhile;
    const auto pelmPid = static_cast<std::int32_t>(pelm->pid());
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &scope, [&] {
        if (offered || clipboardOwnerPid() != pelmPid) {
            return;
        }
        offered = true;
        QTimer::singleShot(GetParam().afterPaste, &scope, [&] {
            stopped.emplace(entry, GetParam().stoppedFor);
            QTimer::singleShot(1s, &scope,
                               [&readMeanwhile] { readMeanwhile = QGuiApplication::clipboard()->text(); });
        });
    });
    dictate();
    waitUntil(
        "pelm offers the paste", [&] { return offered; }, 60s);
    runFor(GetParam().stoppedFor + 1s);
    EXPECT_EQ(readMeanwhile.value_or(QStringLiteral("<not read>")).toStdString(), usersWords.toStdString())
        << "the user pasting elsewhere while the target pastes";
    waitForUsersWords("the user's clipboard comes back");
    expectTheTextOnce();
}

INSTANTIATE_TEST_SUITE_P(
    TenToFortyMilliseconds, StoppedWhilePasting,
    ::testing::Values(StopAfterAsking{"gtk5ms", true, 5ms}, StopAfterAsking{"gtk10ms", true, 10ms},
                      StopAfterAsking{"gtk15ms", true, 15ms}, StopAfterAsking{"gtk20ms", true, 20ms},
                      StopAfterAsking{"gtk30ms", true, 30ms}, StopAfterAsking{"gtk40ms", true, 40ms},
                      StopAfterAsking{"qt10ms", false, 10ms}, StopAfterAsking{"qt25ms", false, 25ms},
                      StopAfterAsking{"qt40ms", false, 40ms}, StopAfterAsking{"gtk10msFor6s", true, 10ms, 6s},
                      StopAfterAsking{"qt25msFor6s", false, 25ms, 6s}),
    [](const auto& info) { return std::string(info.param.name); });

// The focused application hangs (stopped from before the push-to-talk press until pelm has dealt with the
// release): pelm hears its keys all the same. The dictation starts, the microphone closes at the release
// and the paste is offered while the application still stands still; once it runs again the text arrives
// there once, and the user's clipboard comes back. A quit meanwhile ends pelm within its bound.
struct HungApplication {
    const char* name;
    bool gtk;  // a GTK entry; otherwise a Qt line edit
    bool quitWhileHung = false;
};

class HungFocusedApplication : public PelmPastingIntoAnEntry,
                               public ::testing::WithParamInterface<HungApplication> {};

TEST_P(HungFocusedApplication, NeverKeepsPelmFromHearingItsKeys) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    const testing::StartedProgram entry = openEntry(GetParam().gtk);
    userCopies();

    // Resumed at the latest once pelm had a minute for the release.
    testing::StoppedProgram hung(entry, 60s);
    dictate();
    waitUntil(
        "pelm closes the microphone at the release", [this] { return recordingStreams() == 0; }, 20s);
    waitUntil(
        "pelm takes the clipboard to paste", [] { return !QGuiApplication::clipboard()->ownsClipboard(); },
        20s);
    if (GetParam().quitWhileHung) {
        QElapsedTimer elapsed;
        elapsed.start();
        pelm->signal(SIGTERM);
        EXPECT_EQ(pelm->waitForExit(kQuitLimit), 0)
            << "still running " << elapsed.elapsed() << " ms after SIGTERM";
        return;
    }
    hung.resume();
    waitForUsersWords("the user's clipboard comes back");
    expectTheTextOnce();
}

INSTANTIATE_TEST_SUITE_P(FromBeforeThePress, HungFocusedApplication,
                         ::testing::Values(HungApplication{"gtk", true}, HungApplication{"qt", false},
                                           HungApplication{"qtQuitMeanwhile", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quit while a long text arrives for a terminal (no paste, no accessibility: typed key by key): the
// text is typed whole, then pelm exits; never a fragment.
TEST_F(PelmAndTheClipboard, AQuitWhileALongTextIsTypedIntoATerminalTypesItWhole) {
    const QString longText = numberedWords(90);
    FakeGatewayProcess fake(longText);
    launch(fake.port());
    testing::TerminalTarget terminal;
    activate(terminal.pid());

    dictate();
    pelm->signal(SIGTERM);
    EXPECT_EQ(pelm->waitForExit(kQuitLimit + 8s), 0);
    activate(terminal.pid());
    keyboard.tap(kReturn);
    keyboard.sync();
    const QString typed = terminal.submitted().value_or(QStringLiteral("<the terminal did not finish>"));
    EXPECT_EQ(typed.trimmed().toStdString(), longText.toStdString());
}

// The next push-to-talk press, made while the text before is still typed key by key into a terminal (its
// dictation has ended, only its typing goes on), starts a dictation that ends at its release. The keyboard
// tap's thread pauses after each of its round trips, as on a busy machine, and so lags behind our typing:
// the press must be told from our keys by what it is, not by when it comes. The typing pauses while the
// key is held (with Alt held, its keys would reach the terminal's program as other characters), and the
// next text is typed after the first, each whole.
TEST_F(PelmAndTheClipboard, APushToTalkPressWhileTheTextBeforeIsTypedIntoATerminalStartsADictation) {
    const QString longText = numberedWords(180);
    FakeGatewayProcess fake(longText);
    launch(withTapThreadPauses(home.environment(fake.port()), 10ms));
    LiveTerminal terminal;
    activate(terminal.pid());

    dictate();
    waitUntil(
        "the text is being typed", [&] { return terminal.typedSize() >= 100; }, 60s);
    dictate();
    ASSERT_LT(terminal.typedSize(), longText.size()) << "the typing ended before the second dictation";

    waitUntil(
        "the gateway has the second dictation's stop",
        [&] {
            const QJsonArray calls = fake.calls();
            return calls.size() >= 2 && calls[1].toObject()[QStringLiteral("stopped")].toBool();
        },
        30s);
    runFor(1s);
    EXPECT_EQ(dictationsStarted(), 2);
    EXPECT_EQ(fake.calls().size(), 2);
    waitUntil(
        "both texts are typed", [&] { return terminal.typedSize() >= 2 * longText.size(); }, 60s);
    runFor(500ms);
    EXPECT_EQ(terminal.typed().toStdString(), (longText + longText).toStdString());
}

// A key the user holds as a text for a terminal (typed key by key) is due: push-to-talk pressed again for
// the next dictation a moment after the release (the user dictates in bursts; the gateway answers the stop
// 600 ms late), or Shift pressed at the release and held for a while after pelm sets out to deliver the
// text. The text waits for the key and arrives whole, and the next dictation's text after it; none is left
// on the clipboard.
struct KeyHeldAsTheTextIsDue {
    const char* name;
    std::uint16_t key;
    std::chrono::milliseconds afterTheRelease;
    std::chrono::milliseconds heldFor;  // push-to-talk: after its speech; Shift: after the text is due
    std::chrono::milliseconds stopAnswerAfter;
};

class KeyHeldAsATextForATerminalIsDue : public PelmAndTheClipboard,
                                        public ::testing::WithParamInterface<KeyHeldAsTheTextIsDue> {};

TEST_P(KeyHeldAsATextForATerminalIsDue, TheTextWaitsForItAndArrivesWholeBeforeTheNext) {
    const KeyHeldAsTheTextIsDue& held = GetParam();
    FakeGatewayProcess fake(kFinalText, held.stopAnswerAfter);
    launch(fake.port());
    LiveTerminal terminal;
    activate(terminal.pid());

    const TraceTail trace(PermissionTrace::kFileName);
    dictate();
    runFor(held.afterTheRelease);
    const bool dictates = held.key == kRightAlt;
    const qsizetype startsBefore = dictationsStarted();
    keyboard.press(held.key);
    keyboard.sync();
    if (dictates) {
        waitForRecording(startsBefore);
        speak();
    } else {
        waitUntil(
            "pelm sets out to deliver the text",
            [&] { return trace.appended().contains(QStringLiteral("inject-start")); }, 30s);
    }
    runFor(held.heldFor);
    keyboard.release(held.key);
    keyboard.sync();

    const QString expected = dictates ? kFinalText + kFinalText : kFinalText;
    const auto leftOnTheClipboard = [] {
        return QGuiApplication::clipboard()->text() == kFinalText;
    };
    waitUntil(
        "the texts are typed or one is left on the clipboard",
        [&] { return terminal.typedSize() >= expected.size() || leftOnTheClipboard(); }, 60s);
    runFor(1s);
    EXPECT_EQ(terminal.typed().toStdString(), expected.toStdString());
    EXPECT_FALSE(leftOnTheClipboard()) << "a text was left on the clipboard";
}

INSTANTIATE_TEST_SUITE_P(
    PushToTalkOrShift, KeyHeldAsATextForATerminalIsDue,
    ::testing::Values(KeyHeldAsTheTextIsDue{"pushToTalkAgainAtTheRelease", kRightAlt, 0ms, 500ms, 600ms},
                      KeyHeldAsTheTextIsDue{"pushToTalkAgain300msAfterTheRelease", kRightAlt, 300ms, 500ms,
                                            600ms},
                      KeyHeldAsTheTextIsDue{"shiftHeld1500msAsTheTextIsDue", kShift, 0ms, 1500ms, 0ms},
                      KeyHeldAsTheTextIsDue{"shiftHeld5sAsTheTextIsDue", kShift, 0ms, 5s, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The user types on while a long text is typed key by key into a terminal: their keys come as one block,
// never between ours letter by letter, and the text arrives whole around them.
TEST_F(PelmAndTheClipboard, TheUserTypingOnWhileATextIsTypedIntoATerminalNeverMixesWithItKeyByKey) {
    const QString longText = numberedWords(60);
    FakeGatewayProcess fake(longText);
    launch(fake.port());
    LiveTerminal terminal;
    activate(terminal.pid());

    dictate();
    waitUntil(
        "the text is being typed", [&] { return terminal.typedSize() >= 40; }, 60s);
    constexpr int usersKeys = 12;
    for (int key = 0; key < usersKeys; ++key) {
        keyboard.press(kX);
        keyboard.sync();
        runFor(40ms);
        keyboard.release(kX);
        keyboard.sync();
        runFor(40ms);
    }
    waitUntil(
        "the text is typed", [&] { return terminal.typedSize() >= longText.size() + usersKeys; }, 60s);
    runFor(500ms);
    const QString typed = terminal.typed();
    QString ours = typed;
    ours.remove(QLatin1Char('x'));
    EXPECT_EQ(ours.toStdString(), longText.toStdString());
    EXPECT_EQ(typed.count(QLatin1Char('x')), usersKeys);
    // One block; a key pressed in the instant between our look at the keyboard and our key may let one of
    // ours follow the user's first.
    const qsizetype block = typed.lastIndexOf(QLatin1Char('x')) - typed.indexOf(QLatin1Char('x')) + 1;
    EXPECT_LE(block, usersKeys + 1) << typed.toStdString();
}

// The user goes on in another window, clicking into it, while a text for a terminal (typed key by key) is
// on its way: before it is due (the gateway answers the stop 600 ms late) or in the middle of its typing.
// Pelm leaves them there: the focus stays theirs, nothing lands in the other window, the typing waits; once
// they click back into the terminal it gets the whole text.
class TheUserGoesOnInAnotherWindow : public PelmAndTheClipboard,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(TheUserGoesOnInAnotherWindow, NothingLandsThereAndTheTargetGetsTheWholeTextOnTheirReturn) {
    const testing::WindowManager manager;
    ASSERT_TRUE(manager.running()) << "openbox did not start";
    const bool duringTheTyping = GetParam();
    const QString text = duringTheTyping ? numberedWords(60) : kFinalText;
    FakeGatewayProcess fake(text, 600ms);
    launch(fake.port());
    LiveTerminal other(QStringLiteral("50x8+700+600"));
    LiveTerminal target(QStringLiteral("50x8+0+0"));
    activate(other.pid());
    activate(target.pid());

    dictate();
    if (duringTheTyping) {
        waitUntil(
            "the text is being typed", [&] { return target.typedSize() >= 20; }, 60s);
    }
    keyboard.click(850, 680);
    waitUntil(
        "the other window has the focus", [&] { return windows.frontApplication().pid == other.pid(); }, 10s);
    const qint64 typedBefore = target.typedSize();
    // Long past the text's due time, and past what the typing of the rest would take.
    runFor(duringTheTyping ? 8s : 4s);
    EXPECT_EQ(windows.frontApplication().pid, other.pid()) << "pelm took the focus from the user";
    EXPECT_EQ(other.typed().toStdString(), "") << "characters landed in the other window";
    EXPECT_LE(target.typedSize(), typedBefore + 1) << "the typing went on without the focus";

    keyboard.click(150, 40);
    waitUntil(
        "the target gets the text", [&] { return target.typedSize() >= text.size(); }, 60s);
    runFor(500ms);
    EXPECT_EQ(target.typed().toStdString(), text.toStdString());
    EXPECT_EQ(other.typed().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(BeforeOrDuringTheTyping, TheUserGoesOnInAnotherWindow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "duringTheTyping" : "beforeItIsDue"; });

// Keys the user presses while the text before is on its way, as a person does: the first one before the
// text arrives, the rest 80 ms apart once pelm sets out to deliver it.
struct KeysAtThePasteCase {
    const char* name;
    std::vector<std::uint16_t> keys;
    std::chrono::milliseconds held;  // from the last press until the user lets go, in reverse order
    bool dictates;                   // the keys are a gesture: held past the dictation before, they dictate
    int saves = 0;                   // what the keys did in the application (Ctrl+S)
    QChar typesItself = {};          // a key the user holds alone types its letter, repeated, as it does
};

void PrintTo(const KeysAtThePasteCase& keysCase, std::ostream* out) {
    *out << keysCase.name;
}

class KeysAtThePaste : public PelmAndTheClipboard,
                       public ::testing::WithParamInterface<KeysAtThePasteCase> {};

// None of the user's keys is let go by pelm: a push-to-talk key held with another key records until the
// user lets go of it, Ctrl+S saves, and no letter of the user's leaks into the field; each text arrives
// once.
TEST_P(KeysAtThePaste, StayTheUsersAndTheTextArrivesOnce) {
    const KeysAtThePasteCase& heldKeys = GetParam();
    FakeGatewayProcess fake(kFinalText, 600ms);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    const TraceTail trace(PermissionTrace::kFileName);

    dictate();
    keyboard.press(heldKeys.keys.front());
    keyboard.sync();
    waitUntil(
        "pelm sets out to deliver the text",
        [&] { return trace.appended().contains(QStringLiteral("inject-start")); }, 30s);
    const bool pushToTalk = heldKeys.keys.front() == kRightAlt;
    if (pushToTalk) {
        // The other keys go down with the next dictation recording, the text before still on its way: it
        // waits for the push-to-talk key.
        waitForRecording(1);
    }
    for (std::size_t key = 1; key < heldKeys.keys.size(); ++key) {
        runFor(80ms);
        keyboard.press(heldKeys.keys[key]);
        keyboard.sync();
    }
    runFor(heldKeys.held);
    if (pushToTalk) {
        const QJsonArray calls = fake.calls();
        ASSERT_EQ(calls.size(), 2) << "the second dictation did not reach the gateway";
        EXPECT_FALSE(calls[1].toObject()[QStringLiteral("stopped")].toBool())
            << "the dictation ended while its key was held";
    }
    for (auto key = heldKeys.keys.rbegin(); key != heldKeys.keys.rend(); ++key) {
        keyboard.release(*key);
    }
    keyboard.sync();
    if (heldKeys.dictates && heldKeys.keys.back() == kD) {
        runFor(300ms);
        keyboard.chord({kControl, kAlt}, kD);  // hands-free off
        keyboard.sync();
    }
    // A gesture let go before the dictation before has ended starts nothing; one still held then records.
    runFor(1s);
    const qsizetype dictations = dictationsStarted();
    if (pushToTalk) {
        EXPECT_EQ(dictations, 2);
    }
    EXPECT_LE(dictations, heldKeys.dictates ? 2 : 1);

    waitUntil(
        "every text arrives", [&] { return target.field("line").count(kFinalText) >= dictations; }, 60s);
    runFor(1s);
    QString leftOver = target.field("line");
    leftOver.remove(kFinalText);
    if (!heldKeys.typesItself.isNull()) {
        leftOver.remove(heldKeys.typesItself);
    }
    EXPECT_EQ(target.field("line").count(kFinalText), dictations);
    EXPECT_EQ(leftOver.trimmed().toStdString(), "") << "keys leaked into the field";
    EXPECT_EQ(target.field("saves").toInt(), heldKeys.saves);
    EXPECT_EQ(fake.calls().size(), dictations);
}

INSTANTIATE_TEST_SUITE_P(
    PressedAsAPersonDoes, KeysAtThePaste,
    ::testing::Values(KeysAtThePasteCase{"PushToTalkWithCtrl", {kRightAlt, kControl}, 2s, true},
                      KeysAtThePasteCase{"PushToTalkWithX", {kRightAlt, kX}, 2s, true, 0, QLatin1Char('x')},
                      KeysAtThePasteCase{"PushToTalkWithCtrlL", {kRightAlt, kControl, kL}, 2s, true},
                      KeysAtThePasteCase{"CtrlS", {kControl, kS}, 80ms, false, 1},
                      KeysAtThePasteCase{"TheWand", {kControl, kL}, 400ms, true},
                      KeysAtThePasteCase{"HandsFree", {kControl, kAlt, kD}, 80ms, true}),
    [](const auto& info) { return std::string(info.param.name); });

// How much of the field the accessibility bus knows.
enum class Exposure {
    text,       // its text and selection
    noText,     // its focus and role, not its text
    offTheBus,  // nothing: the application never joined the bus
};

// What the user does after selecting, before holding the wand's keys. The last three keep the selection;
// Alt+Tab and the title bar are a window manager's.
enum class Afterwards {
    nothing,
    clickIntoTheEmptyLine,
    // let go at once and moved onto the desktop, while the keyboard tap's thread runs late
    clickIntoTheEmptyLineThenAwayAtOnce,
    // pressed and, still held, moved onto the desktop or the title bar a moment later, while the keyboard
    // tap's thread runs late
    dragFromTheEmptyLineToTheDesktopAtOnce,
    dragFromTheEmptyLineToTheDesktopAfter10ms,
    dragFromTheEmptyLineToTheTitleBarAfter5ms,
    pressEnd,
    copyWithCtrlC,
    altTabThereAndBack,
    clickTheTitleBar
};

// Where a click into the empty field leaves for while it is held, and how long after the press.
struct DragAway {
    bool toTheTitleBar;
    std::chrono::milliseconds after;
};

std::optional<DragAway> dragAwayIn(Afterwards afterwards) {
    switch (afterwards) {
        case Afterwards::dragFromTheEmptyLineToTheDesktopAtOnce:
            return DragAway{false, 0ms};
        case Afterwards::dragFromTheEmptyLineToTheDesktopAfter10ms:
            return DragAway{false, 10ms};
        case Afterwards::dragFromTheEmptyLineToTheTitleBarAfter5ms:
            return DragAway{true, 5ms};
        default:
            return std::nullopt;
    }
}

// The keyboard tap asks where the click landed only once the pointer has left.
bool needsALateTap(Afterwards afterwards) {
    return afterwards == Afterwards::clickIntoTheEmptyLineThenAwayAtOnce || dragAwayIn(afterwards);
}

bool needsAWindowManager(Afterwards afterwards) {
    return afterwards == Afterwards::altTabThereAndBack || afterwards == Afterwards::clickTheTitleBar ||
           needsALateTap(afterwards);
}

// The wand's shortcut held over a selection: the selected text reaches the gateway as the wand's context,
// whether the field's toolkit tells its selection to the accessibility bus or not, and after presses that
// keep it; a selection the field lost since (a Qt application off the bus still holds it as the desktop's
// selection) sends nothing, nor does the mask of a password entry.
struct WandCase {
    const char* name;
    bool gtk;  // zenity's entry; otherwise our Qt window
    Exposure exposure;
    const char* field;  // in our Qt window: where the words are selected
    Afterwards afterwards;
    const char* context;    // what reaches the gateway
    const char* way;        // how pelm's log says it read the selection
    bool password = false;  // zenity's entry hides its text
};

void PrintTo(const WandCase& wandCase, std::ostream* out) {
    *out << wandCase.name;
}

class WandOnTheDesktop : public PelmOnTheDesktop {
protected:
    void SetUp() override {
        PelmOnTheDesktop::SetUp();
        ASSERT_TRUE(testing::runTask(accessibility.start())) << "no accessibility bus";
    }

    // Brings the window of `pid` to the front until it stays there and, for an application on the
    // accessibility bus, until the bus has reported one of its elements focused (to pelm as to us). A
    // loaded machine can make the description of a focus report time out: the focus then goes to pelm's
    // window and back, for a new report.
    void bringToFront(std::int32_t pid, bool onTheAccessibilityBus) {
        const auto activate = [this](std::int32_t application) {
            waitUntil(
                "the window is in front",
                [&] {
                    if (windows.frontApplication().pid != application) {
                        windows.requestActivation(application);
                        runFor(200ms);
                    }
                    return windows.frontApplication().pid == application;
                },
                30s);
        };
        activate(pid);
        if (onTheAccessibilityBus) {
            QElapsedTimer sinceFocus;
            sinceFocus.start();
            waitUntil(
                "the accessibility bus reports the target's focus",
                [&] {
                    const std::optional<FocusedElement> focused = accessibility.focusedElement();
                    if (focused && focused->pid == pid) {
                        return true;
                    }
                    if (sinceFocus.hasExpired(3000)) {
                        activate(static_cast<std::int32_t>(pelm->pid()));
                        activate(pid);
                        sinceFocus.restart();
                    }
                    return false;
                },
                30s);
        }
        // Time for pelm to take in the same report.
        runFor(500ms);
    }

    // Brings the window of `pid` to the front, then selects all of its focused field with Ctrl+A, as a
    // user would.
    void focusAndSelectAll(std::int32_t pid, bool onTheAccessibilityBus) {
        bringToFront(pid, onTheAccessibilityBus);
        keyboard.chord({kControl}, kA);
        keyboard.sync();
        // Time for the selection's owner to settle.
        runFor(500ms);
    }

    // Holds Ctrl+L until the gateway has the dictation's start, then lets go and waits for the call's end;
    // that call's record.
    QJsonObject holdWand(const FakeGatewayProcess& fake) {
        const qsizetype call = fake.calls().size();
        keyboard.press(kControl);
        keyboard.press(kL);
        keyboard.sync();
        waitUntil(
            "the wand's dictation reaches the gateway",
            [&] {
                const QJsonArray calls = fake.calls();
                return calls.size() > call && calls[call].toObject()[QStringLiteral("started")].toBool();
            },
            30s);
        runFor(500ms);
        keyboard.release(kL);
        keyboard.release(kControl);
        keyboard.sync();
        waitUntil(
            "the wand's call ends",
            [&] { return fake.calls()[call].toObject()[QStringLiteral("ended")].toBool(); }, 30s);
        return fake.calls()[call].toObject();
    }

    X11DesktopWindows windows;
    AtspiAccessibleText accessibility;
};

class WandOverASelection : public WandOnTheDesktop, public ::testing::WithParamInterface<WandCase> {};

TEST_P(WandOverASelection, WhatTheFieldHasSelectedReachesTheGatewayAsTheWandsContext) {
    const WandCase& wandCase = GetParam();
    const QString selected = QStringLiteral("some words");
    const bool onTheBus = wandCase.exposure != Exposure::offTheBus;
    std::optional<testing::WindowManager> manager;
    if (needsAWindowManager(wandCase.afterwards)) {
        manager.emplace();
        ASSERT_TRUE(manager->running()) << "openbox did not start";
    }
    FakeGatewayProcess fake(kFinalText);
    if (needsALateTap(wandCase.afterwards)) {
        // More than the moment between the press and the move: the tap asks where the click landed only
        // once the pointer has left.
        launch(withTapThreadPauses(home.environment(fake.port()), 20ms));
    } else {
        launch(fake.port());
    }
    std::unique_ptr<TargetApplication> qtTarget;
    std::unique_ptr<GtkEntryTarget> gtkTarget;
    if (wandCase.gtk) {
        gtkTarget = std::make_unique<GtkEntryTarget>(selected, onTheBus, wandCase.password);
        focusAndSelectAll(gtkTarget->pid(), onTheBus);
    } else {
        QStringList arguments;
        if (wandCase.exposure == Exposure::noText) {
            arguments.append(QStringLiteral("--opaque-text"));
        } else if (!onTheBus) {
            arguments.append(QStringLiteral("--off-accessibility-bus"));
        }
        qtTarget = std::make_unique<TargetApplication>(arguments);
        qtTarget->send(QStringLiteral("set %1 ").arg(QLatin1String(wandCase.field)) + selected);
        focusField(*qtTarget, wandCase.field, onTheBus);
        focusAndSelectAll(qtTarget->pid(), onTheBus);
    }
    switch (wandCase.afterwards) {
        case Afterwards::nothing:
            break;
        case Afterwards::clickIntoTheEmptyLine:
        case Afterwards::clickIntoTheEmptyLineThenAwayAtOnce: {
            const QPoint line = qtTarget->centreOf("line");
            if (wandCase.afterwards == Afterwards::clickIntoTheEmptyLine) {
                keyboard.click(line.x(), line.y());
            } else {
                keyboard.click(line.x(), line.y(), 1, 0ms);
                const QRect screen = QGuiApplication::primaryScreen()->geometry();
                keyboard.moveTo(screen.right() - 2, screen.bottom() - 2);
            }
            waitUntil(
                "the click gives the empty field the focus",
                [&] { return qtTarget->field("focus") == QLatin1String("line"); }, 30s);
            break;
        }
        case Afterwards::dragFromTheEmptyLineToTheDesktopAtOnce:
        case Afterwards::dragFromTheEmptyLineToTheDesktopAfter10ms:
        case Afterwards::dragFromTheEmptyLineToTheTitleBarAfter5ms: {
            const DragAway drag = *dragAwayIn(wandCase.afterwards);
            const QPoint line = qtTarget->centreOf("line");
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            std::optional<QPoint> away = QPoint(screen.right() - 2, screen.bottom() - 2);
            if (drag.toTheTitleBar) {
                away = testing::x11::titleBarOf(
                    testing::x11::largestViewableWindow(qtTarget->pid(), QStringLiteral("inject target")));
                ASSERT_TRUE(away) << "the window manager framed no title bar";
            }
            keyboard.moveTo(line.x(), line.y());
            keyboard.pressButton(1);
            std::this_thread::sleep_for(drag.after);
            keyboard.moveTo(away->x(), away->y());
            runFor(200ms);
            keyboard.releaseButton(1);
            waitUntil(
                "the press gives the empty field the focus",
                [&] { return qtTarget->field("focus") == QLatin1String("line"); }, 30s);
            break;
        }
        case Afterwards::pressEnd:
            keyboard.tap(kEnd);
            keyboard.sync();
            break;
        case Afterwards::copyWithCtrlC:
            keyboard.chord({kControl}, kC);
            keyboard.sync();
            break;
        case Afterwards::altTabThereAndBack: {
            const std::int32_t target = qtTarget->pid();
            // Alt is held a moment, as a person holds it: the window manager ends its cycle on the release.
            const auto altTab = [this] {
                keyboard.press(kAlt);
                keyboard.tap(kTab);
                runFor(300ms);
                keyboard.release(kAlt);
                keyboard.sync();
            };
            altTab();
            waitUntil(
                "Alt+Tab brings another window to the front",
                [&] { return windows.frontApplication().pid != target; }, 30s);
            runFor(300ms);
            altTab();
            waitUntil(
                "Alt+Tab brings the window back", [&] { return windows.frontApplication().pid == target; },
                30s);
            break;
        }
        case Afterwards::clickTheTitleBar: {
            const std::optional<QPoint> titleBar = testing::x11::titleBarOf(
                testing::x11::largestViewableWindow(qtTarget->pid(), QStringLiteral("inject target")));
            ASSERT_TRUE(titleBar) << "the window manager framed no title bar";
            keyboard.click(titleBar->x(), titleBar->y());
            break;
        }
    }
    // Time for the field to take the click or the key in.
    runFor(500ms);

    const QJsonObject call = holdWand(fake);
    EXPECT_TRUE(call[QStringLiteral("wandMode")].toBool());
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().toStdString(), wandCase.context);
    EXPECT_TRUE(pelm->logContains(QString::fromUtf8(wandCase.way)));
}

// PRIMARY taken before a press that ended the selection (a caret move, typing): nothing is selected.
constexpr const char* kEndedByALaterPress =
    "PRIMARY left out (AX indeterminate): a later caret move or typing ended it";
// PRIMARY taken before a press that may have kept or changed the selection (a click into the window, which
// shows nothing of what it did off the accessibility bus; a key): something may still be selected.
constexpr const char* kMayBeChangedByALaterPress =
    "PRIMARY left out (AX indeterminate): a later press may have kept or changed it";

INSTANTIATE_TEST_SUITE_P(
    Targets, WandOverASelection,
    ::testing::Values(
        WandCase{"QtField", false, Exposure::text, "line", Afterwards::nothing, "some words",
                 "selection via AX text: 10 chars"},
        WandCase{"QtFieldWithoutAccessibleText", false, Exposure::noText, "line", Afterwards::nothing,
                 "some words", "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"QtFieldOffTheAccessibilityBus", false, Exposure::offTheBus, "line", Afterwards::nothing,
                 "some words", "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"QtSelectionLeftBehindByAClickIntoTheEmptyField", false, Exposure::offTheBus, "text",
                 Afterwards::clickIntoTheEmptyLine, "", kMayBeChangedByALaterPress},
        WandCase{"QtSelectionLeftBehindByAClickIntoTheEmptyFieldBeforeTheTapAsked", false,
                 Exposure::offTheBus, "text", Afterwards::clickIntoTheEmptyLineThenAwayAtOnce, "",
                 kMayBeChangedByALaterPress},
        WandCase{"QtSelectionLeftBehindByAPressIntoTheEmptyFieldDraggedToTheDesktopAtOnce", false,
                 Exposure::offTheBus, "text", Afterwards::dragFromTheEmptyLineToTheDesktopAtOnce, "",
                 kMayBeChangedByALaterPress},
        WandCase{"QtSelectionLeftBehindByAPressIntoTheEmptyFieldDraggedToTheDesktop10msLater", false,
                 Exposure::offTheBus, "text", Afterwards::dragFromTheEmptyLineToTheDesktopAfter10ms, "",
                 kMayBeChangedByALaterPress},
        WandCase{"QtSelectionLeftBehindByAPressIntoTheEmptyFieldDraggedToTheTitleBar5msLater", false,
                 Exposure::offTheBus, "text", Afterwards::dragFromTheEmptyLineToTheTitleBarAfter5ms, "",
                 kMayBeChangedByALaterPress},
        WandCase{"QtSelectionClearedWithEnd", false, Exposure::offTheBus, "text", Afterwards::pressEnd, "",
                 kEndedByALaterPress},
        // Presses that keep the selection highlighted: a copy, a window manager's shortcut and title bar.
        WandCase{"QtSelectionKeptThroughACopy", false, Exposure::offTheBus, "text", Afterwards::copyWithCtrlC,
                 "some words", "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"QtSelectionKeptThroughAltTabThereAndBack", false, Exposure::offTheBus, "text",
                 Afterwards::altTabThereAndBack, "some words",
                 "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"QtSelectionKeptThroughAClickOnTheTitleBar", false, Exposure::offTheBus, "text",
                 Afterwards::clickTheTitleBar, "some words",
                 "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"GtkEntry", true, Exposure::text, nullptr, Afterwards::nothing, "some words",
                 "selection via AX text: 10 chars"},
        WandCase{"GtkEntryWithoutAccessibility", true, Exposure::offTheBus, nullptr, Afterwards::nothing,
                 "some words", "selection via PRIMARY (AX indeterminate): 10 chars"},
        WandCase{"GtkPasswordEntryWithoutAccessibility", true, Exposure::offTheBus, nullptr,
                 Afterwards::nothing, "", "PRIMARY left out (AX indeterminate): a password's mask", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An xterm showing a program's output, with the user's selection in it. Ctrl+C ends the program and the
// terminal clears its screen, but xterm still holds the words as the desktop's selection.
class TerminalShowingOutput {
public:
    static inline const QString output = QStringLiteral("secret output");

    TerminalShowingOutput() {
        process_.setStandardErrorFile(QProcess::nullDevice());  // xterm's complaints about missing fonts
        const QString script =
            QStringLiteral("trap clear INT; echo '%1'; cat > /dev/null; exec sleep 600").arg(output);
        process_.start(QStringLiteral("xterm"), {QStringLiteral("-T"), title, QStringLiteral("-e"),
                                                 QStringLiteral("sh"), QStringLiteral("-c"), script});
        waitUntil(
            "the terminal shows its window", [this] { return window() != 0; }, 30s);
    }
    ~TerminalShowingOutput() {
        process_.kill();
        process_.waitForFinished();
    }
    TerminalShowingOutput(const TerminalShowingOutput&) = delete;
    TerminalShowingOutput& operator=(const TerminalShowingOutput&) = delete;

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    unsigned long window() const { return testing::x11::largestViewableWindow(process_.processId(), title); }
    // The middle of the first line, where the output is.
    QPoint firstLine() const {
        const QRect place = testing::x11::screenRect(window());
        return {place.left() + 30, place.top() + 8};
    }

private:
    static inline const QString title = QStringLiteral("terminal with output");
    QProcess process_;
};

// Ctrl+C in a terminal interrupts the program shown; it copies nothing (no application takes the
// CLIPBOARD), and what was selected on the screen before is no longer the user's selection: the wand sends
// none of it.
TEST_F(WandOnTheDesktop, ATerminalsSelectionIsNotSentAfterCtrlCInterruptedItsProgram) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TerminalShowingOutput terminal;
    bringToFront(terminal.pid(), false);
    const QPoint line = terminal.firstLine();
    // A triple click selects the line, as a person selects it.
    for (int click = 0; click < 3; ++click) {
        keyboard.click(line.x(), line.y(), 1, 30ms);
    }
    waitUntil(
        "the terminal holds its output as the selection",
        [] {
            return QGuiApplication::clipboard()->text(QClipboard::Selection).trimmed() ==
                   TerminalShowingOutput::output;
        },
        30s);
    runFor(300ms);
    keyboard.chord({kControl}, kC);
    keyboard.sync();
    runFor(500ms);
    ASSERT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection).trimmed(),
              TerminalShowingOutput::output)
        << "xterm gave up its selection: nothing left to send";

    const QJsonObject call = holdWand(fake);
    EXPECT_TRUE(call[QStringLiteral("wandMode")].toBool());
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().toStdString(), "");
    EXPECT_TRUE(pelm->logContains(QString::fromUtf8(kMayBeChangedByALaterPress)));
}

// In pelm's own window the wand asks the focused widget for its selection and sends no key: a Ctrl+C there
// would copy the sidebar list's current item, and replace the user's clipboard.
TEST_F(WandOnTheDesktop, InPelmsOwnWindowTheFocusedWidgetsSelectionIsSentWithoutAKey) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    focusDashboard();
    clickControl(QStringLiteral("list item"), QStringLiteral("Vocabulary"));
    runFor(500ms);
    EXPECT_EQ(holdWand(fake)[QStringLiteral("wandContext")].toString().toStdString(), "");
    EXPECT_TRUE(pelm->logContains(QStringLiteral("selection in our own window: 0 chars")));

    clickControl(QStringLiteral("text"));
    for (int letter = 0; letter < 3; ++letter) {
        keyboard.tap(kA);
    }
    keyboard.chord({kControl}, kA);
    keyboard.sync();
    runFor(500ms);
    EXPECT_EQ(holdWand(fake)[QStringLiteral("wandContext")].toString().toStdString(), "aaa");
    EXPECT_TRUE(pelm->logContains(QStringLiteral("selection in our own window: 3 chars")));
    EXPECT_FALSE(pelm->logContains(QStringLiteral("selection via clipboard"))) << "a Ctrl+C was sent";
}

// The field still shows its words selected, but a key it ignored came after the selection was taken: the
// wand cannot tell whether they are still selected (no accessible text, no copy while its keys are held).
// The instruction runs without them, and its result replaces nothing and takes no clipboard of the user's:
// it is in the history, and the bubble says so.
TEST_F(WandOnTheDesktop, AResultOverASelectionItCouldNotReadReplacesNothing) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target({QStringLiteral("--off-accessibility-bus")});
    target.send(QStringLiteral("set text some words"));
    focusField(target, "text", false);
    focusAndSelectAll(target.pid(), false);
    keyboard.tap(kF12);
    keyboard.sync();
    runFor(500ms);
    const QString usersWords = QStringLiteral("words the user copied");
    QGuiApplication::clipboard()->setText(usersWords);
    waitUntil(
        "the user's words are on the clipboard", [] { return QGuiApplication::clipboard()->ownsClipboard(); },
        10s);

    const QJsonObject call = holdWand(fake);
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().toStdString(), "");
    EXPECT_TRUE(pelm->logContains(QString::fromUtf8(kMayBeChangedByALaterPress)));
    waitUntil(
        "the result is kept in the history only",
        [&] { return pelm->logContains(QStringLiteral("wand answer kept in the history only")); }, 30s);
    runFor(1s);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), usersWords.toStdString())
        << "the user's clipboard was taken";
    EXPECT_EQ(target.field("text").toStdString(), "some words") << "the result replaced the user's words";
}

// Text selected earlier in another application is still that application's: neither its selection nor
// the element it last reported focused stands for the field in front, which has nothing selected.
TEST_F(WandOnTheDesktop, AnotherApplicationsSelectionIsNotSent) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication elsewhere;
    elsewhere.send(QStringLiteral("set line stale words"));
    focusField(elsewhere);
    focusAndSelectAll(elsewhere.pid(), true);
    const GtkEntryTarget inFront(QString(), false);
    bringToFront(inFront.pid(), false);

    const QJsonObject call = holdWand(fake);
    EXPECT_TRUE(call[QStringLiteral("wandMode")].toBool());
    EXPECT_EQ(call[QStringLiteral("wandContext")].toString().toStdString(), "");
    EXPECT_TRUE(pelm->logContains(QStringLiteral("selection via clipboard (AX indeterminate): 0 chars")));
}

// A wand press let go at once (the shells' habit of Ctrl+L, the wand's default, makes one) leaves the
// keyboard free for a copy key: in a terminal Ctrl+C would interrupt the program running there and throw
// away the line typed so far. The terminal's selection is PRIMARY's, and with none nothing is sent to it.
class ShortWandPressInATerminal : public WandOnTheDesktop,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(ShortWandPressInATerminal, InterruptsNothingAndTheTypedLineStays) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    testing::TerminalTarget terminal(testing::Terminal::xterm, QString::fromUtf8(GetParam()));
    bringToFront(terminal.pid(), false);
    for (int letter = 0; letter < 3; ++letter) {
        keyboard.tap(kA);
    }
    keyboard.sync();
    runFor(300ms);

    const qsizetype historyBefore = home.historyTexts().size();
    keyboard.press(kControl);
    keyboard.press(kL);
    keyboard.sync();
    runFor(150ms);
    keyboard.release(kL);
    keyboard.release(kControl);
    keyboard.sync();
    waitUntil(
        "pelm looks for the terminal's selection",
        [&] { return pelm->logContains(QStringLiteral("(AX indeterminate)")); }, 30s);
    // Time for whatever pelm does with the short dictation: its text, if any, is typed.
    try {
        runUntil([&] { return home.historyTexts().size() > historyBefore; }, 5s);
    } catch (const testing::WaitTimedOut&) {
    }
    runFor(1s);
    EXPECT_EQ(terminal.interrupts(), 0) << "the program in the terminal was interrupted";

    bringToFront(terminal.pid(), false);
    keyboard.tap(kReturn);
    keyboard.sync();
    const QString typed = terminal.submitted().value_or(QStringLiteral("<the terminal did not finish>"));
    EXPECT_TRUE(typed.startsWith(QStringLiteral("aaa"))) << typed.toStdString();
    EXPECT_FALSE(pelm->logContains(QStringLiteral("selection via clipboard"))) << "a Ctrl+C was sent";
}

INSTANTIATE_TEST_SUITE_P(KnownAndUnknownClass, ShortWandPressInATerminal, ::testing::Values("", "MyTerm"),
                         [](const auto& info) {
                             return std::string(*info.param ? "xtermUnderAClassOfItsOwn" : "xterm");
                         });

// ---- the text only where the focus is ----

// The desktop focused at the start (without a window manager the root window holds the focus; under
// openbox a click on the empty desktop): no application is in front, and the field the user left is not
// the target. The text stays on the clipboard.
class DesktopFocusedAtTheStart : public PelmAndTheClipboard, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopFocusedAtTheStart, TheTextGoesIntoNoApplicationAndStaysOnTheClipboard) {
    std::optional<testing::WindowManager> manager;
    if (GetParam()) {
        manager.emplace();
        ASSERT_TRUE(manager->running()) << "openbox did not start";
    }
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    focusField(target);
    activate(target.pid());
    runFor(500ms);
    if (GetParam()) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        keyboard.click(screen.right() - 5, screen.bottom() - 5);
    } else {
        keyboard.focus(testing::x11::rootWindow());
    }
    waitUntil(
        "no application is in front", [&] { return windows.frontApplication().pid == 0; }, 10s);

    const qsizetype historyBefore = home.historyTexts().size();
    dictate();
    waitUntil(
        "the dictation ends", [&] { return home.historyTexts().size() > historyBefore; }, 60s);
    waitUntil(
        "the text is on the clipboard",
        [] { return QGuiApplication::clipboard()->text().trimmed() == kFinalText; }, 30s);
    runFor(1s);
    EXPECT_EQ(target.field("line").toStdString(), "") << "the text went into the application left";
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, DesktopFocusedAtTheStart,
                         ::testing::Values(false, true), [](const auto& info) {
                             return std::string(info.param ? "openbox" : "noWindowManager");
                         });

// Qt says its read-only line edit is editable, and read-only too: it gets nothing, through the
// accessibility bus or otherwise.
TEST_F(PelmAndTheClipboard, AReadOnlyFieldGetsNothing) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target;
    target.send(QStringLiteral("readonly line"));
    focusField(target);
    activate(target.pid());
    runFor(500ms);

    dictate();
    waitUntil(
        "pelm delivers the text",
        [&] {
            return pelm->logContains(QStringLiteral("inject-ok")) ||
                   pelm->logContains(QStringLiteral("injection succeeded"));
        },
        60s);
    runFor(1s);
    EXPECT_EQ(target.field("line").toStdString(), "");
    EXPECT_FALSE(pelm->logContains(QStringLiteral("injection succeeded via 'ax'")));
}

// A window whose WM_CLASS is missing, empty or without its NUL is its process's window all the same: the
// text reaches it (off the accessibility bus, as such programs mostly are).
class WindowWithoutAClass : public PelmAndTheClipboard, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowWithoutAClass, GetsTheText) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target({QStringLiteral("--off-accessibility-bus"), QStringLiteral("--window-class"),
                              QString::fromUtf8(GetParam())});
    focusField(target, "line", false);
    const unsigned long window =
        testing::x11::largestViewableWindow(target.pid(), QStringLiteral("inject target"));
    keyboard.focus(window);
    waitUntil(
        "the window has the focus", [window] { return testing::x11::hasFocus(window); }, 20s);

    dictate();
    try {
        runUntil([&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    } catch (const testing::WaitTimedOut&) {
        FAIL() << "the field held: " << target.lineHistory().join(QStringLiteral(" | ")).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(MissingEmptyOrWithoutNul, WindowWithoutAClass,
                         ::testing::Values("none", "empty", "without-nul"), [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The field takes no paste, and its application is busy for 3 s as it inserts the text set over the
// accessibility bus: the insertion's answer comes after pelm's wait, and the text arrives all the same,
// once; it is not typed as well.
TEST_F(PelmAndTheClipboard, AnInsertionAnsweredLateArrivesOnce) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target({QStringLiteral("--ignore-paste"), QStringLiteral("--stall-on-first-change-ms"),
                              QStringLiteral("3000")});
    focusField(target);
    activate(target.pid());
    runFor(500ms);

    dictate();
    try {
        runUntil([&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    } catch (const testing::WaitTimedOut&) {
        FAIL() << "the field held: " << target.lineHistory().join(QStringLiteral(" | ")).toStdString();
    }
    runFor(2s);
    EXPECT_EQ(target.field("line").trimmed().toStdString(), kFinalText.toStdString());
    for (const QString& line : target.lineHistory()) {
        EXPECT_LE(line.count(kFinalText), 1) << line.toStdString();
    }
}

// The focused application reads the text of each new clipboard content as it comes (as one that keeps a
// list of what was copied does) and takes no Ctrl+V: its read at the paste's new owner is no paste. The
// text arrives in its field once, another way, the history holds it, and the user's clipboard comes back.
TEST_F(PelmAndTheClipboard, AnApplicationFollowingTheClipboardThatTakesNoPasteGetsTheTextOnce) {
    FakeGatewayProcess fake(kFinalText);
    launch(fake.port());
    TargetApplication target({QStringLiteral("--ignore-paste"), QStringLiteral("--follow-clipboard")});
    focusField(target);
    activate(target.pid());
    userCopies();
    waitUntil(
        "the application reads the user's words",
        [&] { return target.clipboardReads().contains(usersWords); }, 30s);

    dictate();
    try {
        runUntil([&] { return target.field("line").trimmed() == kFinalText; }, 60s);
    } catch (const testing::WaitTimedOut&) {
        FAIL() << "the field held: " << target.lineHistory().join(QStringLiteral(" | ")).toStdString()
               << "; the application read: "
               << target.clipboardReads().join(QStringLiteral(" | ")).toStdString();
    }
    waitUntil(
        "the history holds the dictation", [&] { return home.historyTexts().size() == 1; }, 30s);
    EXPECT_EQ(home.historyTexts().front().trimmed(), kFinalText);
    waitForUsersWords("the user's clipboard comes back");
    EXPECT_TRUE(std::any_of(target.clipboardReads().begin(), target.clipboardReads().end(),
                            [](const QString& read) { return read.trimmed() == kFinalText; }))
        << "the application did not read the paste's text at its new owner: "
        << target.clipboardReads().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(target.field("line").trimmed(), kFinalText);
    for (const QString& line : target.lineHistory()) {
        EXPECT_LE(line.count(kFinalText), 1) << line.toStdString();
    }
}

}  // namespace
}  // namespace pelm
