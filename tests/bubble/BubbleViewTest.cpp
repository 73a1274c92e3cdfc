/*
 * Drives the bubble's view through a fake controller and checks what it reports and paints. Each
 * fixture test sets a state, settings or level on the fake, then reads the view's callback count,
 * pill rectangle, animation flag or grabbed pixels. Only the state-change test runs the event
 * loop; the others read the result straight after the call, so the view has to react synchronously
 * there. The last test needs no view: it asks the static shownErrorMessage which sentences fit the
 * error pill uncut.
 */
#include <string_view>

#include <QImage>
#include <gtest/gtest.h>

#include "app/bubble/BubbleView.h"
#include "app/controller/SessionController.h"
#include "app/controller/fake/FakeUiController.h"
#include "audio/CaptureMessages.h"
#include "inject/InjectionError.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;

class BubbleViewTest : public ::testing::Test {
protected:
    // The size fixes the expected rectangles below, which are centred in 360 by 64. The callback
    // is set once the view is built, so the count leaves out anything that happens during
    // construction.
    BubbleViewTest() : view(fake, nullptr, [] { return 0.0; }) {
        view.resize(360, 64);
        view.setOnStateChange([this] { ++stateChanges; });
    }

    // Pixels that are clearly the meter's green (live fill) or the globe's violet.
    int countPixels(bool (*match)(const QColor&)) {
        // grab() renders the widget even while it is hidden, so the content tests need not show
        // it. The image can be larger than the widget on a scaled display, which is why callers
        // only compare the count with zero.
        const QImage image = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += match(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
    // Greys have equal channels and fail both tests. No pixel can match both, as one needs green
    // above red and the other red above green. Pure blue (0, 0, 255) is not violet, because its
    // red does not exceed its green.
    static bool green(const QColor& c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 40; }
    static bool violet(const QColor& c) { return c.blue() > c.green() + 50 && c.red() > c.green() + 20; }

    // The view is built on the fake, so the fake must be declared first: it is then constructed
    // before the view and destroyed after it.
    FakeUiController fake;
    BubbleView view;
    int stateChanges = 0;
};

TEST_F(BubbleViewTest, ReportsEveryChangeOfStateButNotTheFirstOne) {
    // Gives a queued report of the initial state time to arrive, so that a zero count means
    // something.
    testing::runFor(50ms);
    EXPECT_EQ(stateChanges, 0);

    fake.setUiState(SessionUIState::preparing(SessionSource::ptt));
    fake.setUiState(SessionUIState::recording(SessionSource::ptt));
    fake.setUiState(SessionUIState::error(QStringLiteral("Mic unavailable — is another app using it?")));
    // A new message counts as a change although the kind of state stays the same.
    fake.setUiState(SessionUIState::error(QStringLiteral("No microphone — reconnect your headset")));
    fake.setUiState(SessionUIState::error(QStringLiteral("No microphone — reconnect your headset")));  // same
    fake.setAmplitude(0.5f);  // not a state
    fake.setUiState(SessionUIState::idle());
    // The five are preparing, recording, two different errors and idle. Waiting for at least five
    // and then a little longer lets a surplus report, for the repeated error or the amplitude,
    // show up as a sixth.
    testing::runUntil([&] { return stateChanges >= 5; });
    testing::runFor(50ms);
    EXPECT_EQ(stateChanges, 5);
}

TEST_F(BubbleViewTest, TheFrameTimerRunsOnlyWhileTheMeterOrSpinnerIsOnScreen) {
    struct Row {
        SessionUIState state;
        bool shown;
        bool animating;
    };
    // The order matters, since one view goes through all rows: recording is shown and then hidden,
    // which must stop the timer, and finalizing on the shown view must start it again.
    const Row rows[] = {
        {SessionUIState::idle(), true, false},
        {SessionUIState::preparing(SessionSource::ptt), true, true},
        {SessionUIState::recording(SessionSource::ptt), true, true},
        {SessionUIState::recording(SessionSource::ptt), false, false},
        {SessionUIState::finalizing(), true, true},
        {SessionUIState::error(QStringLiteral("x")), true, false},
        {SessionUIState::idle(), false, false},
    };
    for (const Row& row : rows) {
        fake.setUiState(row.state);
        view.setVisible(row.shown);
        EXPECT_EQ(view.animating(), row.animating)
            << describe(row.state).toStdString() << " shown=" << row.shown;
    }
}

TEST_F(BubbleViewTest, ThePillIsCentredAndFollowsStateAndTranslation) {
    QList<QRect> announced;
    // The rectangle is read inside the signal handler, so the view must have stored the new one
    // before it emits.
    QObject::connect(&view, &BubbleView::pillRectChanged, [&] { announced.append(view.pillRect()); });
    EXPECT_EQ(view.pillRect(), QRect(164, 16, 32, 32));
    fake.setUiState(SessionUIState::recording(SessionSource::ptt));
    // Only the output mode changes here, while recording goes on: the pill must widen from 64 to
    // 82 without a new state.
    fake.setEngineSettings([] {
        StoredEngineSettings settings;
        settings.outputMode = DictationOutputMode::translate;
        return settings;
    }());
    fake.setUiState(SessionUIState::error(QStringLiteral("x")));
    // Each rectangle is centred: for 82 by 20, x = (360 - 82) / 2 = 139 and y = (64 - 20) / 2 =
    // 22. The error pill is 280 wide although translation is still on. The idle rectangle is not
    // announced, as it was there before the connection.
    EXPECT_EQ(announced,
              (QList<QRect>{QRect(148, 22, 64, 20), QRect(139, 22, 82, 20), QRect(40, 22, 280, 20)}));
}

TEST_F(BubbleViewTest, ContentByState) {
    StoredEngineSettings translate;
    translate.outputMode = DictationOutputMode::translate;
    struct Row {
        const char* name;
        SessionUIState state;
        bool translating;
        bool live;
        bool greenMeter;
        bool globe;
    };
    // The green meter needs both recording and a live microphone. The globe needs translation and
    // a state other than error.
    const Row rows[] = {
        {"recording, live: the green meter", SessionUIState::recording(SessionSource::ptt), false, true, true,
         false},
        {"recording, not live yet: warming", SessionUIState::recording(SessionSource::ptt), false, false,
         false, false},
        {"preparing ignores a live level", SessionUIState::preparing(SessionSource::ptt), false, true, false,
         false},
        {"translating: the globe first", SessionUIState::recording(SessionSource::ptt), true, true, true,
         true},
        {"finalizing keeps the globe", SessionUIState::finalizing(), true, true, false, true},
        {"an error never shows the globe", SessionUIState::error(QStringLiteral("x")), true, true, false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every input is set again for each row, because the view is shared and a setting left
        // from the row before would change the pixels.
        fake.setEngineSettings(row.translating ? translate : StoredEngineSettings{});
        fake.setMicLive(row.live);
        fake.setAmplitude(row.live ? 0.3f : 0.0f);
        fake.setUiState(row.state);
        EXPECT_EQ(countPixels(green) > 0, row.greenMeter);
        EXPECT_EQ(countPixels(violet) > 0, row.globe);
    }
}

// What the capture says when the microphone is lost, the sound server has gone or there is no input device,
// and where a text or the wand's answer went when it could not go where it was meant to, fit the error pill
// whole; a technical reason of the sound server would not.
TEST(BubbleErrorPill, ShowsEachOfTheCapturesSentencesWhole) {
    // The text is a string_view, which need not end in a null character, so its length is passed
    // along.
    for (const std::string_view message : captureMessages::kAll) {
        const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
        EXPECT_EQ(BubbleView::shownErrorMessage(text), text);
    }
    const QString toldOfTheHistory[] = {
        SessionController::kAnswerInHistoryMessage, QString::fromUtf8(sentenceUserStayedAway),
        QString::fromUtf8(sentenceKeyHeld), InjectionError::unsupported(QStringLiteral("any")).userMessage()};
    for (const QString& message : toldOfTheHistory) {
        EXPECT_EQ(BubbleView::shownErrorMessage(message), message);
    }
    // The counter-example: a text too long for the pill comes back cut, ending in an ellipsis
    // (U+2026). Without it, the equalities above would also hold for a function that cuts nothing.
    const QString technical = QStringLiteral("no microphone: the default source has gone away");
    EXPECT_TRUE(BubbleView::shownErrorMessage(technical).endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace pelm
