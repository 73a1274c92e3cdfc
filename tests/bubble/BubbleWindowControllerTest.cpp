/*
 * Drives a BubbleWindowController with a fake session, a fake panel platform and a manual clock,
 * and judges it by its trace file, its panel widget and what the platform was told. A test changes
 * the session's state or emits a platform signal, lets the event loop run the queued work with
 * settle(), then compares the new trace lines. The watchdog follows the manual clock, so it moves
 * when a test advances that clock, while settle() spends real time. Reading the trace consumes it:
 * the readers share one position, so a test drops earlier lines by reading them first.
 */
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

#include "app/bubble/BubbleGeometry.h"
#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/fake/FakeBubblePanelPlatform.h"
#include "app/controller/fake/FakeUiController.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class BubbleWindow : public ::testing::Test {
protected:
    BubbleWindow()
        : bubble(fake, platform, clock, TraceFile(folder.path().toStdString(), "pelm-bubble.log"),
                 [] { return 0.0; }) {
        // Set once bubble exists, so the variable has to be looked up later than its construction;
        // the outline test relies on that when it unsets it halfway through.
        qputenv("PELM_REDUCE_MOTION", "1");
    }
    ~BubbleWindow() override { qunsetenv("PELM_REDUCE_MOTION"); }

    // The trace's messages without their time stamps, read from the start or from the last call.
    std::vector<std::string> newLines() {
        std::vector<std::string> lines;
        for (const QString& line : newTraceLines()) {
            lines.push_back(line.toStdString());
        }
        return lines;
    }
    // Reads the whole file again on each call and skips the entries before read_. A file that
    // cannot be opened gives an empty list and leaves the position alone.
    QStringList newTraceLines() {
        QFile file(folder.filePath(QStringLiteral("pelm-bubble.log")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines;
        const QList<QByteArray> all = file.readAll().split('\n');
        for (qsizetype i = read_; i < all.size(); ++i) {
            if (all[i].isEmpty()) {
                continue;
            }
            const QString line = QString::fromUtf8(all[i]);
            // Cuts at the first "] ", the end of the time stamp, so a later "] " inside the
            // message survives. Each line needs that mark.
            lines.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
        }
        // The text ends in a line break, so the last entry of the split is empty and its index is
        // where the next line will land. "A\nB\n" splits into three entries and read_ becomes 2;
        // once "C\n" is appended, entry 2 is C.
        read_ = all.size() - 1;
        return lines;
    }
    // SHOW and HIDE lines as their reason, POSTCHECK lines as the word, the others whole.
    std::vector<std::string> newSummary() {
        std::vector<std::string> summary;
        for (const QString& line : newTraceLines()) {
            const QStringList words = line.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("SHOW") || words[0] == QLatin1String("HIDE")) {
                // Keeps the first two words: "SHOW reason=view state=..." becomes "SHOW
                // reason=view", free of frame and screen values that differ between machines.
                summary.push_back((words[0] + QLatin1Char(' ') + words[1]).toStdString());
            } else if (words[0] == QLatin1String("POSTCHECK")) {
                summary.push_back("POSTCHECK");
            } else {
                summary.push_back(line.toStdString());
            }
        }
        return summary;
    }
    // Lets the queued passes, the view's report and the post-checks run.
    void settle() { testing::runFor(30ms); }

    void startRecording() {
        fake.setUiState(SessionUIState::recording(SessionSource::ptt));
        settle();
        // Throws away the lines of creation and of the first show, so a test that starts here sees
        // just what it causes itself.
        newLines();
    }

    // The order matters: bubble is built from the folder's path, the fakes and the clock, so it
    // stands below them and is destroyed before them.
    QTemporaryDir folder;
    FakeUiController fake;
    FakeBubblePanelPlatform platform;
    ManualClock clock;
    BubbleWindowController bubble;
    qsizetype read_ = 0;
};

TEST_F(BubbleWindow, CreatedWhileIdleItWritesTwoHideLinesAndShowsNothing) {
    // The argument is a reason for the trace, not a command: with the session idle, even "show"
    // ends in a HIDE line.
    bubble.applyVisibility(QStringLiteral("show"));
    settle();
    EXPECT_THAT(newLines(), ElementsAre("HIDE reason=arm state=idle", "HIDE reason=show state=idle"));
    EXPECT_FALSE(bubble.panel()->isVisible());
    EXPECT_FALSE(bubble.watchdogRunning());
}

TEST_F(BubbleWindow, AStateChangeShowsThePanelAtTheBottomCentreWithEveryPass) {
    newLines();
    fake.setUiState(SessionUIState::preparing(SessionSource::handsFree));
    settle();
    // Puts the read position back after the first reading, so that newSummary() below gets the
    // same seven lines again.
    const qsizetype start = read_;
    const QStringList lines = newTraceLines();
    read_ = start;
    // The view reports once it has taken the state in, after the passes already queued; each SHOW's
    // check follows on the next turn of the queue.
    EXPECT_THAT(newSummary(), ElementsAre("observation FIRED", "SHOW reason=state-change", "SHOW reason=arm",
                                          "SHOW reason=view", "POSTCHECK", "POSTCHECK", "POSTCHECK"));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Half of the 360 wide panel is 180, and 24 is the gap below its 64 height. An available area
    // of 1280 by 800 at (0, 0) gives (640 - 180, 800 - 24 - 64) = (460, 712).
    const QPoint origin(available.x() + available.width() / 2 - 180,
                        available.y() + available.height() - 24 - 64);
    const QString frame = QStringLiteral("{{%1, %2}, {360, 64}}").arg(origin.x()).arg(origin.y());
    // Stops the test here if lines are missing, since the checks below index into the list.
    ASSERT_EQ(lines.size(), 7);
    // Whether the window server has exposed the new window yet is its own affair.
    auto anyOcclusion = [](QString line) {
        return line
            .replace(QRegularExpression(QStringLiteral("occluded=(true|false)")),
                     QStringLiteral("occluded=?"))
            .toStdString();
    };
    // Only the occluded value is masked by the helper; the question mark after front= is what the
    // trace itself holds.
    EXPECT_EQ(anyOcclusion(lines[1]),
              QStringLiteral("SHOW reason=state-change state=preparing(handsFree) isVisible=true "
                             "onActiveSpace=true occluded=? alpha=1.0 frame=%1 screen=%2 level=24 "
                             "behavior=262481 front=?")
                  .arg(frame, QGuiApplication::primaryScreen()->name())
                  .toStdString());
    EXPECT_EQ(anyOcclusion(lines[4]),
              (QStringLiteral("POSTCHECK isVisible=true onActiveSpace=true occluded=? frame=") + frame)
                  .toStdString());
    EXPECT_TRUE(bubble.panel()->isVisible());
    EXPECT_TRUE(bubble.watchdogRunning());
    // Three SHOW passes ran, yet the panel was prepared once.
    EXPECT_EQ(platform.prepareCount(), 1);
}

TEST_F(BubbleWindow, OffTheWorkspaceTheWatchdogClimbsTheWholeLadderThenWaits) {
    startRecording();
    // The first panel's address is kept for comparison alone and is not dereferenced after the
    // rebuild; the view is, because it has to survive it.
    BubblePanel* first = bubble.panel();
    BubbleView* view = bubble.view();
    platform.setOnActiveWorkspace(false);

    // Five half-second steps give five lines: three repairs, the result of the rebuild, and one
    // exhausted line that is not repeated while the panel stays off the workspace.
    for (int tick = 0; tick < 5; ++tick) {
        clock.advance(500ms);
    }
    settle();
    const std::vector<std::string> lines = newLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "REPAIR-1 re-order (onActiveSpace=false)");
    EXPECT_EQ(lines[1], "REPAIR-2 collection-behavior toggle");
    EXPECT_EQ(lines[2], "REPAIR-3 rebuilding panel");
    EXPECT_THAT(lines[3], HasSubstr("REBUILT isVisible=true onActiveSpace=false frame={{"));
    EXPECT_EQ(lines[4], "REPAIR exhausted — still onActiveSpace=false");
    EXPECT_EQ(platform.resetCount(), 1);
    // The rebuilt window carries the same view.
    EXPECT_NE(bubble.panel(), first);
    EXPECT_EQ(bubble.view(), view);
    EXPECT_EQ(view->parentWidget(), bubble.panel());
    EXPECT_TRUE(bubble.panel()->isVisible());

    // Seen on the workspace again: the count starts over, and the next failure starts at the first row.
    platform.setOnActiveWorkspace(true);
    // A tick that finds the panel on the workspace writes no line and sets the count to 0. Without
    // that reset the next failure would not begin again at REPAIR-1.
    clock.advance(500ms);
    EXPECT_EQ(bubble.repairAttempts(), 0);
    platform.setOnActiveWorkspace(false);
    clock.advance(500ms);
    EXPECT_THAT(newLines(), ElementsAre("REPAIR-1 re-order (onActiveSpace=false)"));
}

TEST_F(BubbleWindow, TheDesktopsChangesRunAPassWithTheirReason) {
    startRecording();
    // Both signals are sent before the event loop runs, so the two SHOW lines come first and their
    // checks follow together.
    emit platform.activeWorkspaceChanged();
    emit platform.frontApplicationChanged();
    settle();
    EXPECT_THAT(newSummary(), ElementsAre("SHOW reason=space-change", "SHOW reason=app-activated",
                                          "POSTCHECK", "POSTCHECK"));
}

TEST_F(BubbleWindow, AnErrorStaysShownWithItsWatchdogUntilTheStateLeavesIt) {
    fake.setUiState(SessionUIState::error(QStringLiteral("Gateway connect failed")));
    settle();
    // Three seconds on the manual clock: an error has no timeout of its own within that span.
    for (int tick = 0; tick < 6; ++tick) {
        clock.advance(500ms);
    }
    EXPECT_TRUE(bubble.panel()->isVisible());
    EXPECT_TRUE(bubble.watchdogRunning());
    newLines();

    fake.setUiState(SessionUIState::idle());
    settle();
    EXPECT_THAT(newSummary(), ElementsAre("observation FIRED", "HIDE reason=state-change", "HIDE reason=arm",
                                          "HIDE reason=view"));
    EXPECT_FALSE(bubble.panel()->isVisible());
    EXPECT_FALSE(bubble.watchdogRunning());
    // Four more half-second steps without a line show that the watchdog has really stopped, not
    // just that its flag says so.
    clock.advance(2s);
    EXPECT_THAT(newLines(), IsEmpty());
}

TEST_F(BubbleWindow, OnlyThePillTakesThePointer) {
    startRecording();
    // The area is in panel coordinates and stays centred in the 360 by 64 panel: 148 + 64 / 2 =
    // 180 and 22 + 20 / 2 = 32. The wider pills keep that centre, 139 + 41 and 40 + 140. No
    // settle() comes between a change and its check, so the area must be updated within the
    // setter's call.
    EXPECT_EQ(platform.inputArea(), QRect(148, 22, 64, 20));
    StoredEngineSettings translate;
    translate.outputMode = DictationOutputMode::translate;
    fake.setEngineSettings(translate);
    EXPECT_EQ(platform.inputArea(), QRect(139, 22, 82, 20));
    // Even a one-letter message gets the full 280 width.
    fake.setUiState(SessionUIState::error(QStringLiteral("x")));
    EXPECT_EQ(platform.inputArea(), QRect(40, 22, 280, 20));
}

TEST_F(BubbleWindow, OnlyThePillIsDrawnWhereNothingBlendsTheRest) {
    startRecording();
    // A capsule fills its bounding box except at the corners. QRect's bottomRight() is the last
    // pixel inside the box, so both corner checks look at pixels a plain rectangle would contain.
    auto expectCapsule = [&](const QRect& pill) {
        const QRegion outline = platform.outline();
        EXPECT_EQ(outline.boundingRect(), pill);
        EXPECT_TRUE(outline.contains(pill.center()));
        EXPECT_FALSE(outline.contains(pill.topLeft()));  // rounded ends
        EXPECT_FALSE(outline.contains(pill.bottomRight()));
    };
    expectCapsule(QRect(148, 22, 64, 20));
    StoredEngineSettings translate;
    translate.outputMode = DictationOutputMode::translate;
    fake.setEngineSettings(translate);
    expectCapsule(QRect(139, 22, 82, 20));
    // A compositing manager starting or stopping: set again.
    platform.setOutline(*bubble.panel(), QRegion());
    emit platform.compositingChanged();
    expectCapsule(QRect(139, 22, 82, 20));

    // It follows the pill while it grows, not only once it has grown.
    qunsetenv("PELM_REDUCE_MOTION");
    fake.setUiState(SessionUIState::error(QStringLiteral("x")));
    testing::runUntil([&] {
        const int width = platform.outline().boundingRect().width();
        return width > 82 && width < 280;
    });
    testing::runUntil([&] { return platform.outline().boundingRect() == QRect(40, 22, 280, 20); });
}

TEST_F(BubbleWindow, ADragByHandSnapsToTheNearestPositionOnRelease) {
    startRecording();
    BubblePanel* panel = bubble.panel();
    const QRect available = panel->windowHandle()->screen()->availableGeometry();
    const QPoint start = panel->pos();
    // Through the view, as a real press in the pill arrives.
    QWidget* pill = bubble.view();
    QTest::mousePress(pill, Qt::LeftButton, {}, QPoint(180, 32));
    // The local point stays at (180, 32) because the panel moves along with the pointer; the
    // global point carries the shift of 300 to the left and 200 up, and the panel must follow
    // exactly that.
    QMouseEvent move(QEvent::MouseMove, QPointF(180, 32), QPointF(start + QPoint(180 - 300, 32 - 200)),
                     Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(pill, &move);
    EXPECT_EQ(panel->pos(), start - QPoint(300, 200));
    QTest::mouseRelease(pill, Qt::LeftButton, {}, QPoint(180, 32));
    EXPECT_EQ(panel->pos(), *snappedOrigin(available, QRect(start - QPoint(300, 200), panel->size())));
    // Guards the check above: the release has to move the panel, so the drop point must not be a
    // snap position already.
    EXPECT_NE(panel->pos(), start - QPoint(300, 200));
}

}  // namespace
}  // namespace pelm
