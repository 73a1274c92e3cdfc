// The dashboard window and its pages, offscreen against the fake controller and a fake audio player.
#include <algorithm>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "DashboardFixture.h"
#include "app/dashboard/DashboardWindow.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/HomePage.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/VocabularyPage.h"
#include "app/dashboard/VocabularyTerms.h"
#include "app/design/ConfirmDialog.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/recorder/KeyRecorder.h"
#include "app/settings/SettingsPage.h"
#include "support/DarkPalette.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::child;
using testing::historyEntry;
using testing::runDeferredDeletes;

// Drives the dashboard's real widgets with simulated clicks and keys, then reads the result back
// from their labels, the clipboard, the fake player and the fake controller's recorded calls. Data
// runs in a circle: a test changes the controller, the page follows, a click on the page calls the
// controller, and the page follows again. The fixtures share one pattern: the base holds
// controller, player and settings, while a window or page is built on them later and destroyed
// earlier. Steps that depend on layout or on deferred deletion have to let posted events run
// before they look.
class DashboardTest : public ::testing::Test {
protected:
    // The body runs before a derived fixture's members are built, so a page held as a member first
    // sees a controller with every readiness check passing. A test of a missing permission or
    // sign-in switches that one thing off itself.
    DashboardTest() { testing::makeReady(controller_); }
    // Calls still held when a test ends early are let go here. By now a derived fixture's page is
    // already destroyed, while the controller is still alive.
    ~DashboardTest() override { controller_.releaseCalls(); }

    // Changes land at once, whatever the desktop's animation setting or the launcher's environment; a
    // test that animates says so in a scope of its own. First: the pages below read it.
    testing::ScopedEnvironment reducedMotion_{"PELM_REDUCE_MOTION", "1"};
    FakeUiController controller_;
    FakeAudioPlayer player_;
    testing::SettingsPageNeeds settings_;
};

// ---- Window ----

TEST_F(DashboardTest, StartsOnHomeAndEachSwitchDeletesTheOldPage) {
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    EXPECT_EQ(window.selection(), DashboardSection::home);
    EXPECT_NE(qobject_cast<HomePage*>(window.page()), nullptr);
    // DemiBold marks the chosen row, so a switch has to change two rows: the new one becomes heavy
    // and the old one goes back to Normal. Both sides are checked after the switch below.
    EXPECT_EQ(window.sidebar()->item(0)->font().weight(), QFont::DemiBold);
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(window.sidebar()->item(row)->font().weight(), QFont::Normal);
    }
    EXPECT_EQ(window.sidebar()->item(2)->text(), QStringLiteral("Vocabulary"));
    EXPECT_EQ(window.minimumSize(), QSize(900, 640));

    // A QPointer turns null when its object is destroyed, so it can prove the page's deletion. A
    // plain pointer would dangle and could not be tested.
    QPointer<QWidget> home = window.page();
    window.sidebar()->setCurrentRow(2);
    // No event loop runs in the test body, so a deletion requested through deleteLater() would
    // still be pending at the next check.
    runDeferredDeletes();
    EXPECT_TRUE(home.isNull());
    EXPECT_EQ(window.selection(), DashboardSection::dictionary);
    EXPECT_NE(qobject_cast<VocabularyPage*>(window.page()), nullptr);
    EXPECT_EQ(window.sidebar()->item(2)->font().weight(), QFont::DemiBold);
    EXPECT_EQ(window.sidebar()->item(0)->font().weight(), QFont::Normal);
    // The search covers the whole widget tree under the window, so a second page built by the same
    // switch, or an old one left behind, would raise the count above 1.
    EXPECT_EQ(window.findChildren<VocabularyPage*>().size(), 1);

    QPointer<QWidget> vocabulary = window.page();
    window.select(DashboardSection::settings);
    runDeferredDeletes();
    EXPECT_TRUE(vocabulary.isNull());
    EXPECT_NE(qobject_cast<SettingsPage*>(window.page()), nullptr);
    window.select(DashboardSection::history);
    runDeferredDeletes();
    EXPECT_NE(qobject_cast<HistoryPage*>(window.page()), nullptr);
    // The line before found a HistoryPage, so a sum of 1 also means that no SettingsPage is left.
    EXPECT_EQ(window.findChildren<HistoryPage*>().size() + window.findChildren<SettingsPage*>().size(), 1);
}

TEST_F(DashboardTest, TheSettingsPageGetsTheWindowsHooksAndRecordsShortcuts) {
    controller_.setIsSignedIn(false);
    SettingsHooks hooks;
    // The hook receives the parent and hands it to the dialog, which makes the dialog a child that
    // Qt deletes with that parent. The object name is what the test finds it by.
    hooks.signInSheet = [](QWidget* parent) {
        auto* sheet = new QDialog(parent);
        sheet->setObjectName(QStringLiteral("signInSheet"));
        return sheet;
    };
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults, hooks);
    window.show();
    window.select(DashboardSection::settings);
    QTest::mouseClick(child<QPushButton>(window.page(), "signInButton"), Qt::LeftButton);
    // The lookup starts at the page, so it also proves that the parent given to the hook lies
    // inside the Settings page and is not, say, the window.
    EXPECT_NE(child<QDialog>(window.page(), "signInSheet"), nullptr);
    EXPECT_EQ(child<QWidget>(window.page(), "comboRow")->findChildren<KeyRecorder*>().size(), 1);
}

TEST_F(DashboardTest, SplitSizesHoldWhenTheWindowShrinks) {
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    window.show();
    // The request is below the 900 by 640 minimum on purpose; Qt raises it to the minimum. At 900
    // wide, a sidebar at its 240 limit still leaves about 660 for the page, above the 600 asked
    // for below.
    window.resize(500, 400);
    // Lets the posted resize and layout events run, so that the widths read next are the settled
    // ones.
    QTest::qWait(0);
    EXPECT_GE(window.width(), 900);
    EXPECT_GE(window.splitter()->widget(0)->width(), 180);
    EXPECT_LE(window.splitter()->widget(0)->width(), 240);
    EXPECT_GE(window.splitter()->widget(1)->width(), 600);
}

TEST_F(DashboardTest, HomeSwitchesSectionsThroughTheWindow) {
    // Both conditions are set before the window exists: a stored dictation for the History button
    // to lead to, and a missing sign-in for the Settings button to lead to.
    controller_.setHistory({historyEntry(QStringLiteral("hello"))});
    controller_.setIsSignedIn(false);
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    window.show();
    // The click replaces the page that the clicked button belongs to. The old page's deletion
    // therefore has to wait until the click has been handled, or the button would be destroyed
    // inside its own signal.
    QTest::mouseClick(child<QPushButton>(window.page(), "openSettings"), Qt::LeftButton);
    EXPECT_EQ(window.selection(), DashboardSection::settings);
    window.select(DashboardSection::home);
    QTest::mouseClick(child<QPushButton>(window.page(), "viewInHistory"), Qt::LeftButton);
    EXPECT_EQ(window.selection(), DashboardSection::history);
    runDeferredDeletes();
    EXPECT_EQ(window.findChildren<HomePage*>().size(), 0);
}

TEST_F(DashboardTest, APageDeletedWhileItsCallsWaitLetsThemFinish) {
    controller_.setDictionary({QStringLiteral("Pelm")});
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    window.show();
    window.select(DashboardSection::dictionary);
    // From here on the controller's calls wait, so the click on "addWord" leaves work unfinished
    // while its page is taken away.
    controller_.holdCalls();
    child<QLineEdit>(window.page(), "newWord")->setText(QStringLiteral("Ada, Grace"));
    QTest::mouseClick(child<QPushButton>(window.page(), "addWord"), Qt::LeftButton);
    window.select(DashboardSection::home);
    // The page has to be truly gone before the calls are released; otherwise the test would not
    // show that the remaining work gets by without it.
    runDeferredDeletes();
    controller_.releaseCalls();
    ::pelm::testing::runUntil([&] { return controller_.dictionary().size() == 3; });
    // One stored term plus the two typed ones makes three. The second call is the telling one:
    // "Grace" has to follow "Ada" although the page that asked for both no longer exists.
    EXPECT_EQ(controller_.dictionary(), (QStringList{"Pelm", "Ada", "Grace"}));
}

TEST_F(DashboardTest, ADarkDesktopThemeStaysOutOfThePages) {
    // Declared before the window, so the widgets are created under the dark palette, and destroyed
    // after it.
    testing::DarkApplicationPalette darkDesktop;
    controller_.setHistory({historyEntry(QStringLiteral("hello"))});
    controller_.setDictionary({QStringLiteral("Pelm")});
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    window.show();
    // Compares colours as name strings, which a failed check prints readably.
    const auto textColor = [](const QWidget* widget) {
        return widget->palette().color(QPalette::WindowText).name().toStdString();
    };
    const std::string primary = PelmTheme::textPrimary().name().toStdString();
    EXPECT_EQ(textColor(child(window.page(), "greeting")), primary);
    EXPECT_EQ(textColor(child(window.page(), "statusText")), primary);
    EXPECT_EQ(child(window.page(), "copyRecent")->palette().color(QPalette::Button).name().toStdString(),
              PelmTheme::surface().name().toStdString());
    window.select(DashboardSection::dictionary);
    EXPECT_EQ(textColor(child(window.page(), "termText")), primary);
    // A line edit draws its text with the Text role, not the WindowText role that the labels above
    // are checked for.
    EXPECT_EQ(child(window.page(), "search")->palette().color(QPalette::Text).name().toStdString(), primary);
}

// At the window's usual size the History subtitle reads on one line under the title, not folded into a
// narrow column beside the search field and the filters.
TEST_F(DashboardTest, HistorysSubtitleKeepsToOneLineAtTheDefaultWindowSize) {
    controller_.setHistory({historyEntry(QStringLiteral("hello"))});
    DashboardWindow window(controller_, player_, settings_.updater, settings_.defaults);
    window.show();
    window.select(DashboardSection::history);
    QTest::qWait(0);
    auto* subtitle = child<QLabel>(window.page(), "pageSubtitle");
    ASSERT_EQ(subtitle->text(), QStringLiteral("Search, copy, or replay your recent dictations."));
    const QFontMetrics metrics(subtitle->font());
    // Two checks together stand for "one line": the label is wide enough for the whole text, and
    // it is lower than two lines. With a line spacing of 17, for example, any height up to 33
    // would pass.
    EXPECT_GE(subtitle->width(), metrics.horizontalAdvance(subtitle->text()));
    EXPECT_LT(subtitle->height(), 2 * metrics.lineSpacing());
    // The controls keep their widths and stay clear of the title block.
    auto* search = child<QLineEdit>(window.page(), "search");
    EXPECT_EQ(search->width(), 280);
    // Both rectangles are mapped into the page's coordinates, because the two widgets may have
    // different parents and their own positions could not be compared.
    const QRect titleBlock(subtitle->parentWidget()->mapTo(window.page(), QPoint(0, 0)),
                           subtitle->parentWidget()->size());
    EXPECT_FALSE(QRect(search->mapTo(window.page(), QPoint(0, 0)), search->size()).intersects(titleBlock));
}

// ---- Home ----

TEST_F(DashboardTest, HomeWithOnlyAccessibilityMissing) {
    // Sign-in and the microphone stay granted from the fixture, so exactly one item is missing:
    // the headline counts 1 and the list holds one bullet.
    controller_.setAccessibilityGranted(false);
    HomePage home(controller_, [](DashboardSection) {});
    home.show();
    EXPECT_EQ(child<QLabel>(&home, "setupHeadline")->text(), QStringLiteral("1 setup item remaining"));
    EXPECT_EQ(child<QLabel>(&home, "setupLines")->text().count(QStringLiteral("\u2022")), 1);
    // isVisibleTo() asks whether the widget is hidden somewhere below the page, so the answer does
    // not depend on the page itself being on screen.
    EXPECT_FALSE(child<QPushButton>(&home, "requestMicrophone")->isVisibleTo(&home));
    EXPECT_TRUE(child<QPushButton>(&home, "requestAccessibility")->isVisibleTo(&home));
    EXPECT_FALSE(child<QPushButton>(&home, "openSettings")->isVisibleTo(&home));
    EXPECT_EQ(child<QLabel>(&home, "statusText")->text(), QStringLiteral("Ready inside Pelm only"));
    EXPECT_EQ(taggedSymbol(child(&home, "statusSymbol")), QStringLiteral("exclamationmark.shield"));
    EXPECT_EQ(child<QLabel>(&home, "subtitle")->text(),
              QStringLiteral("Finish setup to start dictating reliably."));
    // A missing accessibility permission does not block dictation, it limits it to Pelm itself;
    // the button stays enabled here, unlike after a sign-out.
    EXPECT_TRUE(child<QPushButton>(&home, "handsFree")->isEnabled());

    // The fake controller grants the permission within this call, and no events are processed
    // before the checks. The banner and the subtitle therefore have to follow the controller's
    // change directly.
    QTest::mouseClick(child<QPushButton>(&home, "requestAccessibility"), Qt::LeftButton);
    EXPECT_EQ(controller_.calls(), QStringList{"requestAccessibility()"});
    EXPECT_FALSE(child(&home, "setupBanner")->isVisibleTo(&home));
    EXPECT_EQ(child<QLabel>(&home, "subtitle")->text(),
              QStringLiteral("Ready in every app on your computer."));
}

TEST_F(DashboardTest, HomeHandsFreeButtonFollowsTheStateWhenItRuns) {
    HomePage home(controller_, [](DashboardSection) {});
    home.show();
    auto* button = child<QPushButton>(&home, "handsFree");
    EXPECT_EQ(button->text(), QStringLiteral("Start hands-free"));
    // One button does both jobs. The click starts a recording, the controller's new state turns
    // the label into "Stop dictation", and the second click stops because the state is read when
    // the button is pressed.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(controller_.uiState(), SessionUIState::recording(SessionSource::handsFree));
    EXPECT_EQ(button->text(), QStringLiteral("Stop dictation"));
    EXPECT_EQ(button->property("tint").toString(), PelmTheme::error().name());
    EXPECT_EQ(child<QLabel>(&home, "statusText")->text(), QStringLiteral("Listening"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(controller_.calls(), (QStringList{"startHandsFreeFromMenuBar()", "stopFromMenuBar()"}));

    // In the error state the button starts (and the controller does nothing while the error stands).
    controller_.clearCalls();
    controller_.setUiState(SessionUIState::error(QStringLiteral("Mic unavailable")));
    EXPECT_EQ(button->text(), QStringLiteral("Start hands-free"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(controller_.calls(), QStringList{"startHandsFreeFromMenuBar()"});
    EXPECT_EQ(child<QLabel>(&home, "statusText")->text(), QStringLiteral("Mic unavailable"));

    // A stop button is disabled too once the engine is no longer ready.
    controller_.setUiState(SessionUIState::recording(SessionSource::ptt));
    // The sign-out comes while a recording runs: the label still follows the recording, and the
    // enabled state follows readiness, so the button says stop but cannot be pressed.
    controller_.setIsSignedIn(false);
    EXPECT_EQ(button->text(), QStringLiteral("Stop dictation"));
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(DashboardTest, HomeRecentCardAndFigures) {
    HomePage home(controller_, [](DashboardSection) {});
    home.show();
    EXPECT_TRUE(child(&home, "gettingStartedCard")->isVisibleTo(&home));
    EXPECT_FALSE(child(&home, "recentCard")->isVisibleTo(&home));
    EXPECT_TRUE(
        child<QLabel>(&home, "gettingStartedText")->text().contains(QStringLiteral("<b>Right Alt</b>")));
    EXPECT_EQ(child<QLabel>(&home, "dictationsValue")->text(), QStringLiteral("0"));
    EXPECT_EQ(child<QLabel>(&home, "timeSavedValue")->text(), QStringLiteral("0m"));

    // Builds 999 one-letter words. With the two words of the newest entry the total is 1001, just
    // past the point where the figure changes to the "k" form and reads 1.0k.
    QString thousand;
    for (int i = 0; i < 999; ++i) {
        thousand += QStringLiteral("w ");
    }
    auto newest = historyEntry(QStringLiteral("latest words"), QStringLiteral("ptt"), std::nullopt, true);
    // The newest entry comes first in the list, and the recent card shows that one. It has no
    // application, so the application label stays hidden.
    controller_.setHistory({newest, historyEntry(thousand)});
    EXPECT_EQ(child<QLabel>(&home, "dictationsValue")->text(), QStringLiteral("2"));
    EXPECT_EQ(child<QLabel>(&home, "wordsValue")->text(), QStringLiteral("1.0k"));
    EXPECT_EQ(child<QLabel>(&home, "timeSavedValue")->text(), QStringLiteral("25m"));
    EXPECT_TRUE(child(&home, "recentCard")->isVisibleTo(&home));
    EXPECT_EQ(child<QLabel>(&home, "recentText")->text(), QStringLiteral("latest words"));
    EXPECT_FALSE(child(&home, "recentApp")->isVisibleTo(&home));
    // The entry names a recording, but its file is gone.
    EXPECT_FALSE(child(&home, "recentAudio")->isVisibleTo(&home));

    QTest::qWait(0);  // lays out the card that just appeared
    QTest::mouseClick(child<QPushButton>(&home, "copyRecent"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("latest words"));
}

// A dictation longer than three lines shows its first lines and an ellipsis where it is cut, whether it
// runs on in one paragraph or has more lines than fit; a short one shows whole.
TEST_F(DashboardTest, HomeCutsTheRecentDictationToThreeLinesWithAnEllipsis) {
    // 27 characters repeated 40 times give 1,079 after trimming, far more than three lines hold at
    // this window width, and without a line break to cut at.
    const QString paragraph = QStringLiteral("a transcript of many words ").repeated(40).trimmed();
    const struct {
        const char* name;
        QString text;
        QString shown;  // empty: three lines ending in an ellipsis
    } cases[] = {
        {"one long paragraph", paragraph, {}},
        {"more lines than fit",
         QStringLiteral("Agenda for Monday:\nReview the numbers\nPlan the notes\nBook a room"),
         QStringLiteral("Agenda for Monday:\nReview the numbers\nPlan the notes\u2026")},
        {"three short lines", QStringLiteral("one\ntwo\nthree"), QStringLiteral("one\ntwo\nthree")},
    };
    // One page serves all the cases, so each case also checks that the label recovers from the
    // text and height of the one before.
    HomePage home(controller_, [](DashboardSection) {});
    home.resize(900, 700);
    home.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.setHistory({historyEntry(c.text)});
        auto* label = child<QLabel>(&home, "recentText");
        // The card that just appeared settles over a few layout passes: the label ends as tall as it asks
        // to be, or as its cap lets it.
        ::pelm::testing::runUntil(
            [&] { return label->height() == std::min(label->sizeHint().height(), label->maximumHeight()); });
        const QString shown = label->text();
        // The page puts real line breaks into the label's text where it wraps, so splitting at
        // them gives the lines as they are drawn.
        const QStringList lines = shown.split(QLatin1Char('\n'));
        // Where a long paragraph breaks depends on the font, so only the number of lines and the
        // ending are fixed. The texts with breaks of their own can be compared whole.
        if (c.shown.isEmpty()) {
            EXPECT_EQ(lines.size(), 3);
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, c.shown);
        }
        // Every line fits, and the label is tall enough for all of them.
        const QFontMetrics metrics(label->font());
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
        }
        EXPECT_GE(label->height(), lines.size() * metrics.lineSpacing());
        EXPECT_EQ(label->accessibleName(), c.text);  // a screen reader reads it all
    }
}

TEST_F(DashboardTest, HomeTicksTheRecentTimeOnlyWhileItShows) {
    auto now = std::chrono::system_clock::now();
    // The clock reads the test's variable by reference, so moving that variable forward moves the
    // page's idea of now without any waiting.
    HomePage home(
        controller_, [](DashboardSection) {}, HomeClock{.now = [&now] { return now; }, .hour = {}});
    auto* ticker = home.findChild<QTimer*>(QStringLiteral("recentTimeTicker"));
    ASSERT_NE(ticker, nullptr);
    EXPECT_FALSE(ticker->isActive());  // not shown yet
    home.show();
    EXPECT_FALSE(ticker->isActive());  // no dictation whose time could move on

    controller_.setHistory(
        {historyEntry(QStringLiteral("latest words"), QStringLiteral("ptt"), std::nullopt, false, now)});
    EXPECT_TRUE(ticker->isActive());

    // Hidden (closed to the tray, minimised): no wake-ups; shown again, the time is right at once.
    home.hide();
    EXPECT_FALSE(ticker->isActive());
    // Time moves while the page is hidden and its ticker is stopped. The label can only read "5
    // min ago" right after show() if showing the page refreshes it without waiting for the next
    // tick.
    now += std::chrono::minutes(5);
    home.show();
    EXPECT_TRUE(ticker->isActive());
    EXPECT_EQ(child<QLabel>(&home, "recentTime")->text(), QStringLiteral("5 min ago"));

    // The page is still shown, so the ticker stops here for the other reason: there is no
    // dictation left whose time could change.
    controller_.setHistory({});
    EXPECT_FALSE(ticker->isActive());
}

// ---- History ----

class HistoryPageTest : public DashboardTest {
protected:
    // The page member already exists when this body runs, so the history reaches it as a change
    // from the controller, not as a starting state. The third entry gets no recording, which gives
    // the tests a row without playback.
    HistoryPageTest() {
        controller_.setHistory(entries_);
        controller_.setAudioURL(entries_[0].id, std::filesystem::path("/tmp/a.wav"));
        controller_.setAudioURL(entries_[1].id, std::filesystem::path("/tmp/b.wav"));
        page_.resize(1000, 720);
        page_.show();
        QTest::qWait(0);
    }

    // Finds a button by asking the delegate for its layout, since the buttons are painted in the
    // row and are not widgets. The action's enum value is the index into the rectangles, so the
    // enum and the delegate's layout have to keep the same order. Whether the row has a recording
    // is part of the question because the layout depends on it.
    QPoint button(const HistoryEntry& entry, HistoryRowAction action) {
        const QRect row = page_.rowRect(entry.id);
        EXPECT_FALSE(row.isEmpty());
        const bool recording = controller_.audioURL(entry).has_value();
        return page_.delegate().buttonRects(row, recording)[static_cast<std::size_t>(action)].center();
    }
    // The row rectangles are in the viewport's coordinates, so the click has to go to the viewport
    // and not to the list view around it.
    void click(const QPoint& point) {
        QTest::mouseClick(page_.listView()->viewport(), Qt::LeftButton, {}, point);
    }
    void click(const HistoryEntry& entry, HistoryRowAction action) { click(button(entry, action)); }

    // The entries differ in what the filters and the search look at: two applications and one
    // entry without any, three sources, and saved audio on the first two.
    QList<HistoryEntry> entries_{
        historyEntry(QStringLiteral("first recording"), QStringLiteral("ptt"), QStringLiteral("Editor"),
                     true),
        historyEntry(QStringLiteral("second recording"), QStringLiteral("handsFree"),
                     QStringLiteral("Terminal"), true),
        historyEntry(QStringLiteral("  [blank_audio] "), QStringLiteral("wand")),
    };
    HistoryPage page_{controller_, player_};
};

TEST_F(HistoryPageTest, PlaybackTogglesSwitchesAndIgnoresALateEnd) {
    click(entries_[0], HistoryRowAction::playback);
    ASSERT_EQ(player_.started().size(), 1U);
    EXPECT_EQ(player_.started()[0].file, std::filesystem::path("/tmp/a.wav"));
    EXPECT_EQ(page_.player().playingEntryID(), entries_[0].id);
    // The same entry again stops it.
    click(entries_[0], HistoryRowAction::playback);
    EXPECT_EQ(player_.playingCount(), 0U);
    EXPECT_FALSE(page_.player().playingEntryID());

    // Starts are numbered from 0 and the number is never reused: the first click above was 0, this
    // one is 1, and the other entry's on the next line is 2. Number 1 has to stop by itself when 2
    // begins.
    click(entries_[0], HistoryRowAction::playback);
    click(entries_[1], HistoryRowAction::playback);
    EXPECT_FALSE(player_.isPlaying(1));
    EXPECT_TRUE(player_.isPlaying(2));
    EXPECT_EQ(page_.player().playingEntryID(), entries_[1].id);
    // The first recording's end arrives late: the second one plays on.
    player_.finish(1);
    // Gives a queued end notice the chance to arrive. Without this the check could pass simply
    // because the page had not heard of the end yet.
    QTest::qWait(0);
    EXPECT_TRUE(player_.isPlaying(2));
    EXPECT_EQ(page_.player().playingEntryID(), entries_[1].id);
    player_.finish(2);
    ::pelm::testing::runUntil([&] { return !page_.player().playingEntryID(); });
    EXPECT_EQ(player_.playingCount(), 0U);
}

TEST_F(HistoryPageTest, DeletingThePlayingEntryStopsPlaybackAndAFailedStartStaysIdle) {
    click(entries_[1], HistoryRowAction::playback);
    // The position is worked out again for each click, which matters here: the removal takes a row
    // out of the list, and the rows after it move.
    click(entries_[1], HistoryRowAction::remove);
    EXPECT_EQ(controller_.calls().filter(QStringLiteral("History")),
              QStringList{"deleteHistory(" + historyIdText(entries_[1].id) + ")"});
    EXPECT_EQ(player_.playingCount(), 0U);
    EXPECT_FALSE(page_.player().playingEntryID());

    // The player refuses this file, so the start fails. The page must not mark the entry as
    // playing, or its button would offer to stop something that never began.
    player_.refused.push_back("/tmp/a.wav");
    click(entries_[0], HistoryRowAction::playback);
    EXPECT_FALSE(page_.player().playingEntryID());
}

TEST_F(HistoryPageTest, CopyPutsTheStoredTextAndButtonsDoNotExpand) {
    // The clipboard gets the entry's text exactly as stored, with the outer spaces and the marker,
    // whatever the row shows in its place.
    click(entries_[2], HistoryRowAction::copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("  [blank_audio] "));
    EXPECT_FALSE(page_.expandedEntryID());

    const QRect row = page_.rowRect(entries_[0].id);
    // 80 pixels from the left edge lies in the transcript, past the badge and before the buttons,
    // so the click lands on the row itself.
    click(QPoint(row.left() + 80, row.center().y()));
    EXPECT_EQ(page_.expandedEntryID(), entries_[0].id);
    // The rectangle from before the row opened still serves, because its centre lies inside the
    // open row as well.
    click(QPoint(row.left() + 80, row.center().y()));
    EXPECT_FALSE(page_.expandedEntryID());
}

TEST_F(HistoryPageTest, ARowOpensGraduallyUnlessMotionIsReduced) {
    entries_[0].text = QStringLiteral("a transcript of many words ").repeated(20);
    controller_.setHistory(entries_);
    QTest::qWait(0);
    const QRect row = page_.rowRect(entries_[0].id);
    const int collapsed = row.height();
    // Ten pixels below the top is inside the row at either height, so the same point opens and
    // closes it.
    click(QPoint(row.left() + 80, row.top() + 10));
    const int open = page_.rowRect(entries_[0].id).height();
    EXPECT_GT(open, collapsed);
    click(QPoint(row.left() + 80, row.top() + 10));
    EXPECT_EQ(page_.rowRect(entries_[0].id).height(), collapsed);

    // Ends the fixture's reduced motion for the rest of this test. The page was built long before,
    // so it has to read the setting when the row opens, not once at its creation.
    const testing::ScopedEnvironment fullMotion("PELM_REDUCE_MOTION", "0");
    click(QPoint(row.left() + 80, row.top() + 10));
    EXPECT_EQ(page_.expandedEntryID(), entries_[0].id);
    // Just after the click the row is already the expanded one but not yet at full height. The
    // wait that follows then requires it to end at the same height as the jump without motion.
    EXPECT_LT(page_.rowRect(entries_[0].id).height(), open);
    ::pelm::testing::runUntil([&] { return page_.rowRect(entries_[0].id).height() == open; });
}

// The bands of rows of pixels holding the primary text colour between the badge and the buttons in an
// entry's row (the meta line below is lighter, the badge blue), by their heights: a line of transcript
// text makes one band where a letter spans its full height ("L").
std::vector<int> transcriptInkBands(HistoryPage& page, const HistoryEntry& entry) {
    QTest::qWait(0);
    const QRect row = page.rowRect(entry.id);
    const QImage pixels = page.listView()->viewport()->grab(row).toImage();
    // The grabbed image starts at the row's own corner, so the button positions are worked out for
    // a row moved to (0, 0). "false" means a row without a recording, which is what the tests
    // using this helper put there.
    const int right = page.delegate().buttonRects(QRect(QPoint(0, 0), row.size()), false)[0].left();
    std::vector<int> bands;
    bool inBand = false;
    for (int y = 0; y < pixels.height(); ++y) {
        bool ink = false;
        // Starts right of the badge and stops at the first dark pixel, since one is enough to
        // count the whole pixel row as ink.
        for (int x = 60; x < right && !ink; ++x) {
            const QColor color = pixels.pixelColor(x, y);
            // The limits let through the dark text colour and leave out the lighter meta line and
            // the pale edges of smoothed letters.
            ink = color.red() < 60 && color.blue() < 90;
        }
        // A band opens where ink follows a row without any, and grows by one for each further row.
        // Rows of ink, ink, blank, ink give the bands 2 and 1.
        if (ink && !inBand) {
            bands.push_back(0);
        }
        if (ink) {
            ++bands.back();
        }
        inBand = ink;
    }
    return bands;
}

// Bands equal lines as long as each line makes a single band. Text with thin descenders may make
// several, so the descender test reads the bands itself.
int transcriptLinesDrawn(HistoryPage& page, const HistoryEntry& entry) {
    return static_cast<int>(transcriptInkBands(page, entry).size());
}

TEST_F(HistoryPageTest, AMultiLineTranscriptKeepsItsLineBreaks) {
    // Line feeds, a Windows line end and an old Mac one.
    const QList<QString> texts{QStringLiteral("Line one\nLine two\nLine three"),
                               QStringLiteral("Line one\r\nLine two\rLine three")};
    for (const QString& text : texts) {
        // A new entry has a new id, so nothing expanded in the round before carries over, and it
        // has no recording, as the ink helper assumes.
        entries_[0] = historyEntry(text);
        controller_.setHistory(entries_);
        QTest::qWait(0);
        // Collapsed: the first two lines, one above the other.
        EXPECT_EQ(transcriptLinesDrawn(page_, entries_[0]), 2);
        // Taken while the row is collapsed, as the base for the growth measured below.
        const QRect row = page_.rowRect(entries_[0].id);
        click(QPoint(row.left() + 80, row.top() + 10));
        ASSERT_EQ(page_.expandedEntryID(), entries_[0].id);
        // Expanded: all three, in a row that has grown by the third.
        EXPECT_EQ(transcriptLinesDrawn(page_, entries_[0]), 3);
        // Going from two lines to three has to add exactly one line spacing, so a stray blank line
        // or extra margin would show.
        EXPECT_EQ(page_.rowRect(entries_[0].id).height() - row.height(),
                  QFontMetrics(textStyleFont(TextStyle::body)).lineSpacing());
        click(QPoint(row.left() + 80, row.top() + 10));
    }
    // The same words on one line stay one line.
    entries_[0] = historyEntry(QStringLiteral("Line one Line two Line three"));
    controller_.setHistory(entries_);
    EXPECT_EQ(transcriptLinesDrawn(page_, entries_[0]), 1);
}

// The last line of an expanded transcript keeps its descenders: it is drawn as tall as the first.
TEST_F(HistoryPageTest, AnExpandedTranscriptsLastLineKeepsItsDescenders) {
    // Eight equal lines with letters that reach below the baseline. Trimming removes the last line
    // break, which would otherwise add an empty ninth line.
    entries_[0] = historyEntry(QStringLiteral("Lgjpqy gjpqy\n").repeated(8).trimmed());
    controller_.setHistory(entries_);
    QTest::qWait(0);
    const QRect row = page_.rowRect(entries_[0].id);
    click(QPoint(row.left() + 80, row.top() + 10));
    ASSERT_EQ(page_.expandedEntryID(), entries_[0].id);
    // Thin descender strokes may split a line's ink into bands of its own; every line shows the same ones.
    const std::vector<int> bands = transcriptInkBands(page_, entries_[0]);
    ASSERT_FALSE(bands.empty());
    ASSERT_EQ(bands.size() % 8, 0U) << bands.size() << " bands";
    const std::size_t perLine = bands.size() / 8;
    for (std::size_t i = perLine; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i], bands[i % perLine]) << "line " << i / perLine + 1;
    }
}

TEST_F(HistoryPageTest, ClearAllAsksFirst) {
    auto* more = child<QToolButton>(&page_, "moreMenu");
    EXPECT_TRUE(more->isVisible());
    auto* clearAll = more->menu()->findChild<QAction*>(QStringLiteral("deleteAllHistory"));
    ASSERT_NE(clearAll, nullptr);

    // The trigger returns with the dialog still open, so the test can find it and press its
    // buttons from here.
    clearAll->trigger();
    auto* dialog = child<QMessageBox>(&page_, kConfirmDialogName);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("Clear all dictation history?"));
    QTest::mouseClick(child<QPushButton>(dialog, kCancelButtonName), Qt::LeftButton);
    // Both dialogs have the same object name. A deletion asked for on closing has to run first, or
    // the next lookup could return the one already dismissed.
    runDeferredDeletes();
    EXPECT_TRUE(controller_.calls().filter(QStringLiteral("History")).isEmpty());
    EXPECT_EQ(controller_.history().size(), 3);

    clearAll->trigger();
    dialog = child<QMessageBox>(&page_, kConfirmDialogName);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(child<QPushButton>(dialog, kConfirmButtonName), Qt::LeftButton);
    EXPECT_EQ(controller_.calls().filter(QStringLiteral("History")), QStringList{"clearHistory()"});
    EXPECT_TRUE(controller_.history().isEmpty());
    EXPECT_TRUE(child(&page_, "emptyState")->isVisible());
    EXPECT_FALSE(more->isVisible());
}

TEST_F(HistoryPageTest, SearchAndFiltersChooseTheContent) {
    auto* search = child<QLineEdit>(&page_, "search");
    QTest::keyClicks(search, QStringLiteral(" zzz "));
    EXPECT_TRUE(child(&page_, "noResults")->isVisible());
    // The title quotes the search as typed, with its outer spaces.
    EXPECT_EQ(child<QLabel>(child(&page_, "noResults"), "placeholderTitle")->text(),
              QStringLiteral("No Results for \u201C zzz \u201D"));
    search->clear();
    // No entry's text contains "hands"; the second entry is found through its source, "handsFree".
    // The row count includes the day heading.
    QTest::keyClicks(search, QStringLiteral("hands"));
    EXPECT_EQ(page_.model().rowCount(), 2);  // "Today" and the hands-free entry

    search->clear();
    QTest::keyClicks(search, QStringLiteral(" "));
    auto* filter = child<QToolButton>(&page_, "filterMenu");
    auto* apps = child<QMenu>(filter->menu(), "applicationMenu");
    QStringList names;
    for (QAction* action : apps->actions()) {
        names << action->text();
    }
    EXPECT_EQ(names, (QStringList{"All applications", "Editor", "Terminal"}));
    // Index 2 is "Terminal", after "All applications" and "Editor". The entry without an
    // application adds nothing to the menu.
    apps->actions()[2]->trigger();
    EXPECT_EQ(filter->text(), QStringLiteral("Filters (1)"));
    EXPECT_EQ(filter->toolTip(), QStringLiteral("1 active filters"));
    EXPECT_EQ(taggedSymbol(filter), QStringLiteral("line.3.horizontal.decrease.circle.fill"));
    EXPECT_EQ(page_.model().rowCount(), 2);
    // The number in the label counts filters in force, not matches: application and saved audio
    // make 2.
    child<QAction>(filter->menu(), "hasSavedAudio")->trigger();
    EXPECT_EQ(filter->text(), QStringLiteral("Filters (2)"));

    // The chosen application's last entry goes: the filter keeps its name and finds nothing.
    controller_.setHistory({entries_[0], entries_[2]});
    EXPECT_TRUE(child(&page_, "noResults")->isVisible());
    EXPECT_EQ(apps->actions().size(), 2);
}

// ---- Vocabulary ----

class VocabularyPageTest : public DashboardTest {
protected:
    VocabularyPageTest() {
        // "pelm" and "Pelm" are both stored, so the tests can tell whether an operation goes by
        // exact text or ignores letter case.
        controller_.setDictionary({QStringLiteral("OpenAI"), QStringLiteral("pelm"), QStringLiteral("Pelm")});
        page_.resize(1000, 720);
        page_.show();
    }

    // Finds a term's row by its property, comparing letter case. Rows replaced by a change may
    // still be children of the page until their deferred deletion runs, so that happens first;
    // otherwise the lookup could return a row that is on its way out.
    QWidget* row(const QString& term) {
        runDeferredDeletes();
        for (QWidget* each : page_.findChildren<QWidget*>(QStringLiteral("term"))) {
            if (each->property("term").toString() == term) {
                return each;
            }
        }
        ADD_FAILURE() << "no row " << term.toStdString();
        return nullptr;
    }

    VocabularyPage page_{controller_};
};

TEST_F(VocabularyPageTest, AddsNewTermsInOrderAndTheConfirmationLastsUntilTheNextEdit) {
    auto* field = child<QLineEdit>(&page_, "newWord");
    auto* add = child<QPushButton>(&page_, "addWord");
    auto* status = static_cast<IconText*>(child<QWidget>(&page_, "status"));
    EXPECT_FALSE(add->isEnabled());
    // Five pieces, two of them new: "openai" matches the stored "OpenAI" whatever its case, the
    // blank one is skipped, and "ada" repeats "Ada" from the same input. The others are added in
    // the order typed.
    field->setText(QStringLiteral(" openai , , Kubernetes\nAda,ada"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(controller_.calls(), (QStringList{"addDictionaryWord(Kubernetes)", "addDictionaryWord(Ada)"}));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(page_.confirmationMessage(), QStringLiteral("Added 2 terms to your vocabulary."));
    EXPECT_EQ(status->text(), QStringLiteral("Added 2 terms to your vocabulary."));
    EXPECT_EQ(field->accessibleDescription(), QStringLiteral("Added 2 terms to your vocabulary."));

    // The next edit ends it: a stored term typed now is warned about, on the line and on the field.
    QTest::keyClicks(field, QStringLiteral("OPENAI"));
    EXPECT_EQ(page_.confirmationMessage(), std::nullopt);
    EXPECT_EQ(taggedSymbol(status), QStringLiteral("info.circle"));
    EXPECT_EQ(status->text(), vocabulary::duplicateWarning(QStringLiteral("OPENAI")));
    EXPECT_EQ(field->accessibleDescription(), vocabulary::duplicateWarning(QStringLiteral("OPENAI")));
    // Nothing typed is new, so no call is made and the text stays in the field to be corrected,
    // whereas a successful add empties it.
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(page_.confirmationMessage(), QStringLiteral("Those terms are already in your vocabulary."));
    EXPECT_EQ(field->text(), QStringLiteral("OPENAI"));
    EXPECT_EQ(controller_.calls().size(), 2);
    // Erasing counts as an edit too: it ends the message, and "OPENA" is a new term, so no warning
    // takes its place.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(page_.confirmationMessage(), std::nullopt);
    EXPECT_EQ(taggedSymbol(status), QString()) << "the hint for the new term OPENA";
}

TEST_F(VocabularyPageTest, DuplicateWarningFollowsTheTyping) {
    auto* field = child<QLineEdit>(&page_, "newWord");
    QTest::keyClicks(field, QStringLiteral(" openai "));
    auto* status = child<QWidget>(&page_, "status");
    EXPECT_EQ(taggedSymbol(status), QStringLiteral("info.circle"));
    // The warning quotes the term without its outer spaces but in the letter case typed, not as
    // the stored "OpenAI".
    EXPECT_EQ(static_cast<IconText*>(status)->text(),
              QStringLiteral("\u201Copenai\u201D is already in your vocabulary."));
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(taggedSymbol(status), QString());
}

TEST_F(VocabularyPageTest, EditRemovesThenAddsAndABlankEditStaysOpen) {
    QTest::mouseClick(child<QToolButton>(row(QStringLiteral("OpenAI")), "edit"), Qt::LeftButton);
    EXPECT_EQ(page_.editingWord(), QStringLiteral("OpenAI"));
    // The row is looked up again after the click, since going into editing may have rebuilt it.
    auto* edit = child<QLineEdit>(row(QStringLiteral("OpenAI")), "editField");
    // With everything selected, the space replaces the term, leaving a blank edit. Saving that
    // would amount to a removal, so Return leaves the row open and makes no call.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Space);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(page_.editingWord(), QStringLiteral("OpenAI"));
    EXPECT_TRUE(controller_.calls().isEmpty());

    // Another row's edit drops the first one's text.
    QTest::mouseClick(child<QToolButton>(row(QStringLiteral("pelm")), "edit"), Qt::LeftButton);
    EXPECT_EQ(page_.editingWord(), QStringLiteral("pelm"));
    edit = child<QLineEdit>(row(QStringLiteral("pelm")), "editField");
    EXPECT_EQ(edit->text(), QStringLiteral("pelm"));
    QTest::keyClicks(edit, QStringLiteral("ish "));
    // While a row is being edited, the same button saves. The typed "pelmish " loses its trailing
    // space, and the change arrives as two calls, the removal before the addition, which is why
    // the new spelling ends up last.
    QTest::mouseClick(child<QToolButton>(row(QStringLiteral("pelm")), "edit"), Qt::LeftButton);
    ::pelm::testing::runUntil([&] { return controller_.calls().size() == 2; });
    EXPECT_EQ(controller_.calls(), (QStringList{"removeDictionaryWord(pelm)", "addDictionaryWord(pelmish)"}));
    EXPECT_FALSE(page_.editingWord());
    // Removal matches the exact text: the other letter case stays.
    EXPECT_EQ(controller_.dictionary(), (QStringList{"OpenAI", "Pelm", "pelmish"}));
}

TEST_F(VocabularyPageTest, RemoveSearchAndCount) {
    // A null name becomes a null QString, which findChild() takes as any name, so this is the
    // first label inside the pill.
    EXPECT_EQ(child<QLabel>(child(&page_, "countPill"), nullptr)->text(), QStringLiteral("3 words"));
    auto* search = child<QLineEdit>(&page_, "search");
    auto* clear = child<QPushButton>(&page_, "clearSearch");
    EXPECT_FALSE(clear->isVisible());
    // Spaces alone filter nothing out, but they are text in the field, so the clear button already
    // appears.
    QTest::keyClicks(search, QStringLiteral("  "));
    EXPECT_TRUE(clear->isVisible());
    // The field now holds "  ELM ". Trimmed and compared without regard to case, it matches "pelm"
    // and "Pelm" but not "OpenAI".
    QTest::keyClicks(search, QStringLiteral("ELM "));
    // Rows dropped by the search may still wait for deletion and would be counted among the shown
    // ones.
    runDeferredDeletes();
    QStringList shown;
    for (QWidget* each : page_.findChildren<QWidget*>(QStringLiteral("term"))) {
        shown << each->property("term").toString();
    }
    EXPECT_EQ(shown, (QStringList{"pelm", "Pelm"}));
    QTest::mouseClick(child<QToolButton>(row(QStringLiteral("Pelm")), "remove"), Qt::LeftButton);
    EXPECT_EQ(controller_.dictionary(), (QStringList{"OpenAI", "pelm"}));
    QTest::keyClicks(search, QStringLiteral("zz"));
    EXPECT_TRUE(child(&page_, "noResults")->isVisible());
    // In place of the rows only: the search row stays to edit or clear the search.
    EXPECT_TRUE(search->isVisible());
    EXPECT_TRUE(clear->isVisible());
    // The pill counts the whole vocabulary, not the matches: two terms are left after the removal,
    // although the search finds none.
    EXPECT_EQ(child<QLabel>(child(&page_, "countPill"), nullptr)->text(), QStringLiteral("2 words"));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(child(&page_, "wordList")->isVisible());
}

TEST_F(VocabularyPageTest, EmptyVocabularyOffersChipsThatOnlyFillTheField) {
    // The page is already showing three terms, so this checks the change to the empty state, not
    // just a start in it.
    controller_.setDictionary({});
    EXPECT_TRUE(child(&page_, "emptyState")->isVisible());
    EXPECT_FALSE(child(&page_, "search")->isVisible());
    EXPECT_FALSE(child(&page_, "countPill")->isVisible());
    QPushButton* kubernetes = nullptr;
    for (auto* chip : page_.findChildren<QPushButton*>(QStringLiteral("chip"))) {
        if (chip->text() == QStringLiteral("Kubernetes")) {
            kubernetes = chip;
        }
    }
    ASSERT_NE(kubernetes, nullptr);
    // Puts other text in the field first, to show that a chip replaces it and does not append to
    // it.
    child<QLineEdit>(&page_, "newWord")->setText(QStringLiteral("something"));
    QTest::mouseClick(kubernetes, Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(&page_, "newWord")->text(), QStringLiteral("Kubernetes"));
    EXPECT_TRUE(controller_.calls().isEmpty());

    // Changes the mode on a copy of the current settings, so everything else in them stays as it
    // was.
    controller_.setEngineSettings([&] {
        auto settings = controller_.engineSettings();
        settings.mode = EngineMode::local;
        return settings;
    }());
    EXPECT_EQ(taggedSymbol(child(&page_, "modeNotice")->findChild<IconText*>()),
              QStringLiteral("info.circle.fill"));
}

}  // namespace
}  // namespace pelm
