// Renders each page state of the dashboard and writes it as a PNG under $PELM_SCREENSHOT_DIR (the
// build folder's screenshots/) for review against the design; the checks here are only that the
// state shown is the one named.
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "DashboardFixture.h"
#include "app/dashboard/DashboardWindow.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/HomePage.h"
#include "app/dashboard/VocabularyPage.h"
#include "app/design/LightLook.h"
#include "app/recorder/KeyRecorder.h"
#include "support/DarkPalette.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::historyEntry;

// Rendered under a dark desktop palette: the dashboard keeps its own light look whatever the theme.
class DashboardScreenshots : public ::testing::Test {
protected:
    // Members are built before this body runs, so the window already exists when the controller is
    // made ready, and it picks up that state as a change. The style is set on the whole
    // application, not just this window.
    DashboardScreenshots() {
        testing::makeReady(controller_);
        window_.show();
        useFusionStyle(*qApp);
    }

    // Writes the window as it stands to dashboard-<name>.png, so "home-idle" becomes
    // dashboard-home-idle.png. Names must differ between calls, since a repeated one overwrites
    // the earlier picture.
    void save(const char* name) {
        // Runs the event loop briefly so that pending layout and repaint work is done before the
        // grab.
        QTest::qWait(20);
        const QString folder = qEnvironmentVariable("PELM_SCREENSHOT_DIR", QDir::tempPath());
        QDir().mkpath(folder);
        // Both arguments go in with a single arg() call, so a folder name that itself contains
        // "%2" is left as it is.
        const QString path = QStringLiteral("%1/dashboard-%2.png").arg(folder, QString::fromLatin1(name));
        // The result of mkpath is not looked at; a folder that can't be made shows up here as a
        // failed save. EXPECT lets the remaining pictures still be written.
        EXPECT_TRUE(window_.grab().save(path)) << path.toStdString();
    }

    // Entries run from newest to oldest, with ages counted from the moment of the call. The one 26
    // hours old falls on an earlier calendar day whatever the time of the run, while those a few
    // hours old do so only just after midnight. Calling this also changes the controller, through
    // the audio path set at the end.
    QList<HistoryEntry> sampleHistory() {
        const auto now = std::chrono::system_clock::now();
        QList<HistoryEntry> entries{
            historyEntry(
                QStringLiteral("Let's move the design review to Thursday afternoon and invite the whole "
                               "platform team, including the people who joined last week. Please "
                               "bring the latency numbers from the new gateway and the notes from "
                               "the customer calls."),
                QStringLiteral("ptt"), QStringLiteral("Thunderbird"), true, now - 4min),
            historyEntry(QStringLiteral("Agenda for Monday:\nReview the gateway latency numbers\n"
                                        "Plan the release notes\nBook the large meeting room"),
                         QStringLiteral("handsFree"), QStringLiteral("Notes"), false, now - 70min),
            historyEntry(QStringLiteral("git commit -m \"fix the flaky upload test\""),
                         QStringLiteral("handsFree"), QStringLiteral("Terminal"), false, now - 2h),
            historyEntry(QStringLiteral("[BLANK_AUDIO]"), QStringLiteral("ptt"), QStringLiteral("&Notes"),
                         true, now - 3h),
            historyEntry(QStringLiteral("Thanks, that works for me."), QStringLiteral("wand"), std::nullopt,
                         false, now - 26h),
            historyEntry(QStringLiteral("Remind me to renew the certificate before Friday."),
                         QStringLiteral("ptt"), QStringLiteral("Firefox"), false, now - 24h * 5),
        };
        // Only the first entry is given a path, and no file is created there.
        controller_.setAudioURL(entries[0].id, std::filesystem::path("/tmp/pelm-shot-a.wav"));
        return entries;
    }

    // Each picture shows a state reached, not a frame of its animation.
    testing::ScopedEnvironment reducedMotion_{"PELM_REDUCE_MOTION", "1"};
    // Declared before the window, like the environment setting above, so both are in force while
    // the window is built. Destruction runs in reverse, so the window goes before the controller
    // and player it was given.
    testing::DarkApplicationPalette darkDesktop_;
    FakeUiController controller_;
    FakeAudioPlayer player_;
    testing::SettingsPageNeeds settings_;
    DashboardWindow window_{controller_, player_, settings_.updater, settings_.defaults};
};

TEST_F(DashboardScreenshots, Home) {
    save("home-idle-empty");
    controller_.setHistory(sampleHistory());
    save("home-idle");
    // A recent dictation longer than the card's three lines.
    auto history = sampleHistory();
    // The two copies are joined with no break between them; the newline after the heading forces a
    // line break as well as the wrapping.
    history[0].text = QStringLiteral("Agenda for Monday:\n") + history[0].text.repeated(2);
    controller_.setHistory(history);
    save("home-recent-long");
    controller_.setHistory(sampleHistory());
    controller_.setInterimText(QStringLiteral("Let's move the design review to Thursday"));
    controller_.setUiState(SessionUIState::recording(SessionSource::handsFree));
    save("home-recording");
    // Back to idle first, so the banner is not pictured together with a recording.
    controller_.setUiState(SessionUIState::idle());
    controller_.setMicPermissionGranted(false);
    controller_.setAccessibilityGranted(false);
    controller_.setIsSignedIn(false);
    // Each of the three settings just turned off must count as one issue, with nothing left over
    // from the ready state.
    EXPECT_EQ(controller_.setupIssues().size(), 3);
    save("home-setup-banner");
}

TEST_F(DashboardScreenshots, History) {
    window_.select(DashboardSection::history);
    save("history-empty");
    // Kept in a variable because the ids are needed below to find the rows.
    const auto entries = sampleHistory();
    controller_.setHistory(entries);
    save("history-rows");
    auto* page = qobject_cast<HistoryPage*>(window_.page());
    ASSERT_NE(page, nullptr);
    // The rectangle is used in viewport coordinates: the click lands 80 pixels in and 12 down from
    // the row's corner.
    const QRect row = page->rowRect(entries[0].id);
    QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {},
                      QPoint(row.left() + 80, row.top() + 12));
    ASSERT_EQ(page->expandedEntryID(), entries[0].id);
    save("history-expanded");
    // A transcript of several lines: two of them while collapsed, all of them expanded.
    const QRect lines = page->rowRect(entries[1].id);
    QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {},
                      QPoint(lines.left() + 80, lines.top() + 12));
    // The page reports a single expanded entry, so this one has replaced the first.
    ASSERT_EQ(page->expandedEntryID(), entries[1].id);
    save("history-expanded-lines");
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("search"));
    // The letters "re" occur in the text of the first, second and last samples, as in "review",
    // "release" and "renew".
    QTest::keyClicks(search, QStringLiteral("re"));
    auto* filter = page->findChild<QToolButton*>(QStringLiteral("filterMenu"));
    // Triggering the action directly applies the filter without opening the menu.
    filter->menu()->findChild<QAction*>(QStringLiteral("hasSavedAudio"))->trigger();
    save("history-filters");
    // Typing adds to what is there, so the search is now "rezzz", with the audio filter still on.
    QTest::keyClicks(search, QStringLiteral("zzz"));
    save("history-no-results");
}

TEST_F(DashboardScreenshots, Vocabulary) {
    window_.select(DashboardSection::dictionary);
    save("vocabulary-empty");
    controller_.setDictionary({QStringLiteral("Kubernetes"), QStringLiteral("OpenAI"), QStringLiteral("Pelm"),
                               QStringLiteral("Ada Lovelace"), QStringLiteral("gRPC"),
                               QStringLiteral("QCoro")});
    auto* field = window_.page()->findChild<QLineEdit*>(QStringLiteral("newWord"));
    // Differs only in case from "OpenAI" in the list. Enter is not pressed, so the word stays in
    // the field for the picture.
    QTest::keyClicks(field, QStringLiteral("openai"));
    save("vocabulary-list");
    // The search row stays above the placeholder that takes the list's place.
    QTest::keyClicks(window_.page()->findChild<QLineEdit*>(QStringLiteral("search")), QStringLiteral("zzz"));
    save("vocabulary-no-results");
}

TEST_F(DashboardScreenshots, Settings) {
    window_.select(DashboardSection::settings);
    save("settings");
    auto* combo = window_.page()->findChild<QWidget*>(QStringLiteral("comboRow"));
    ASSERT_NE(combo, nullptr);
    // Looked up inside the row, not the page, so that another recorder can't be picked by mistake.
    auto* recorder = combo->findChild<KeyRecorder*>();
    ASSERT_NE(recorder, nullptr);
    // The grab shows only the part scrolled into view, so the row has to be brought there first.
    window_.page()->findChild<QScrollArea*>()->ensureWidgetVisible(combo);
    QTest::mouseClick(recorder, Qt::LeftButton);
    // Stops here if the click did not start recording, so no picture is saved under the wrong
    // name.
    ASSERT_TRUE(recorder->isRecording());
    save("settings-recording-shortcut");
}

}  // namespace
}  // namespace pelm
