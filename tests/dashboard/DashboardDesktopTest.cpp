// The dashboard window on the session's X server: what the keyboard reaches there (keys pressed through
// XTEST into the active window), which focus changes a screen reader hears of it on the accessibility
// bus, and what the window's pixels show while its animations run.
#include <chrono>
#include <cstdint>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "DashboardFixture.h"
#include "app/dashboard/DashboardWindow.h"
#include "app/dashboard/HistoryListAccessibility.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/PageParts.h"
#include "app/dashboard/VocabularyTerms.h"
#include "app/design/PelmTheme.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/AccessibilityBus.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/OwnWindow.h"
#include "support/QtPrinting.h"
#include "support/SpokenNotifications.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::child;
using testing::runUntil;

// Keys by their macOS virtual key codes, as DesktopKeyboard takes them.
constexpr std::uint16_t kTab = 0x30, kDown = 0x7D, kUp = 0x7E, kReturn = 0x24, kSpace = 0x31, kI = 0x22,
                        kS = 0x01, kH = 0x04, kShift = 0x38, kControl = 0x3B, kHome = 0x73, kEnd = 0x77,
                        kPageUp = 0x74, kPageDown = 0x79, kZ = 0x06, kX = 0x07, kBackspace = 0x33, kP = 0x23,
                        kE = 0x0E, kL = 0x25, kM = 0x2E;

// The pixels of `a` that differ from those of `b` by more than the page gradient's rounding, which
// varies by a step or two with the area repainted.
int changedPixels(const QImage& a, const QImage& b) {
    constexpr int tolerance = 6;
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance) {
                ++changed;
            }
        }
    }
    return changed;
}

class DashboardOnTheDesktop : public ::testing::Test {
protected:
    DashboardOnTheDesktop() {
        testing::makeReady(controller_);
        window_.move(0, 0);
        window_.show();
    }
    ~DashboardOnTheDesktop() override { controller_.releaseCalls(); }

    void SetUp() override {
        ASSERT_TRUE(keyboard_.isOpen()) << "no X display (run inside scripts/desktop-session)";
        testing::activateOwnWindow(window_, windows_);
        ASSERT_TRUE(window_.isActiveWindow());
    }

    // What the X server shows of `area` (window coordinates) once the window has painted.
    QImage onScreen(const QRect& area) {
        QTest::qWait(50);
        return window_.screen()
            ->grabWindow(window_.winId(), area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void saveScreenshot(const char* name) {
        const QString folder = qEnvironmentVariable("PELM_SCREENSHOT_DIR", QDir::tempPath());
        QDir().mkpath(folder);
        onScreen(window_.rect())
            .save(QStringLiteral("%1/dashboard-%2.png").arg(folder, QString::fromLatin1(name)));
    }

    FakeUiController controller_;
    FakeAudioPlayer player_;
    testing::SettingsPageNeeds settings_;
    DashboardWindow window_{controller_, player_, settings_.updater, settings_.defaults};
    X11DesktopWindows windows_;
    testing::DesktopKeyboard keyboard_;
};

// ---- Sidebar ----

TEST_F(DashboardOnTheDesktop, TabReachesTheSidebarAndTheArrowsChooseTheSection) {
    QListWidget* sidebar = window_.sidebar();
    // Start inside the page, then tab round until the sections have the focus.
    auto* handsFree = child<QPushButton>(window_.page(), "handsFree");
    handsFree->setFocus(Qt::OtherFocusReason);
    runUntil([&] { return handsFree->hasFocus(); }, 5s);
    for (int presses = 0; presses < 40 && !sidebar->hasFocus(); ++presses) {
        keyboard_.tap(kTab);
        QTest::qWait(30);
    }
    ASSERT_TRUE(sidebar->hasFocus()) << "Tab never reached the sidebar";
    EXPECT_EQ(window_.selection(), DashboardSection::home);

    keyboard_.tap(kDown);
    runUntil([&] { return window_.selection() == DashboardSection::history; }, 5s);
    keyboard_.tap(kDown);
    runUntil([&] { return window_.selection() == DashboardSection::dictionary; }, 5s);
    keyboard_.tap(kUp);
    runUntil([&] { return window_.selection() == DashboardSection::history; }, 5s);
    // The new page did not take the focus away from the sections.
    EXPECT_TRUE(sidebar->hasFocus());
    EXPECT_EQ(sidebar->currentRow(), 1);

    // The focus shows: the History row is drawn differently while the sections have the focus.
    const QRect row = sidebar->visualItemRect(sidebar->item(1))
                          .translated(sidebar->viewport()->mapTo(&window_, QPoint(0, 0)));
    const QImage focused = onScreen(row);
    saveScreenshot("sidebar-focus");
    keyboard_.chord({kShift}, kTab);
    runUntil([&] { return !sidebar->hasFocus(); }, 5s);
    EXPECT_GT(changedPixels(onScreen(row), focused), 20) << "the focused row looks like an unfocused one";

    // A screen reader finds a named list of the four sections, the chosen one selected.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Sections"));
    EXPECT_TRUE(list->state().focusable);
    ASSERT_EQ(list->childCount(), 4);
    const QStringList names{"Home", "History", "Vocabulary", "Settings"};
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), names[i]);
        EXPECT_EQ(item->state().selected, i == 1) << names[i].toStdString();
    }
}

// ---- Home ----

TEST_F(DashboardOnTheDesktop, TheRecordingPulseIsDrawnInTheHeroOnly) {
    QWidget* page = window_.page();
    QWidget* hero = child(page, "hero");
    QWidget* figures = child(page, "Dictations");
    // The strip between the hero card and the usage figures, as wide as the page.
    const int top = hero->mapTo(&window_, QPoint(0, hero->height())).y();
    const int bottom = figures->mapTo(&window_, QPoint(0, 0)).y();
    const QRect strip(page->mapTo(&window_, QPoint(0, 0)).x(), top, page->width(), bottom - top);
    ASSERT_GT(strip.height(), 10);
    const QImage idle = onScreen(strip);

    controller_.setUiState(SessionUIState::recording(SessionSource::handsFree));
    // Frames across a whole pulse.
    for (int frame = 0; frame < 8; ++frame) {
        QTest::qWait(140);
        EXPECT_EQ(changedPixels(onScreen(strip), idle), 0) << "drawn below the hero in frame " << frame;
    }
    saveScreenshot("home-recording-pulse");
    // The pulse itself runs inside the hero's status circle: the symbol there fades and returns.
    QWidget* symbol = child(page, "statusSymbol");
    const QRect circle(symbol->mapTo(&window_, QPoint(0, 0)), symbol->size());
    const QImage first = onScreen(circle);
    int mostChanged = 0;
    for (int frame = 0; frame < 12; ++frame) {
        QTest::qWait(60);
        mostChanged = std::max(mostChanged, changedPixels(onScreen(circle), first));
    }
    EXPECT_GT(mostChanged, 10);
}

// ---- History ----

TEST_F(DashboardOnTheDesktop, TheKeyboardReachesTheHistoryRowsAndTheirButtons) {
    const QList<HistoryEntry> entries{
        testing::historyEntry(QStringLiteral("first"), QStringLiteral("ptt"), QStringLiteral("Editor"), true),
        testing::historyEntry(QStringLiteral("second")),
        testing::historyEntry(QStringLiteral("third")),
    };
    controller_.setAudioURL(entries[0].id, std::filesystem::path("/tmp/pelm-keyboard-a.wav"));
    controller_.setHistory(entries);
    window_.select(DashboardSection::history);
    testing::runDeferredDeletes();
    auto* page = static_cast<HistoryPage*>(window_.page());
    HistoryListView* list = page->listView();
    const auto current = [&] {
        return list->currentEntry() != nullptr ? list->currentEntry()->id : QUuid();
    };
    const auto keyboardOn = [&](std::optional<HistoryRowAction> action) {
        return list->hasFocus() && list->focusedAction() == action;
    };

    // Tab goes on from the search field to the list, where the first entry has the keyboard, not the day.
    auto* search = child<QLineEdit>(page, "search");
    search->setFocus(Qt::OtherFocusReason);
    runUntil([&] { return search->hasFocus(); }, 5s);
    for (int presses = 0; presses < 20 && !list->hasFocus(); ++presses) {
        keyboard_.tap(kTab);
        QTest::qWait(30);
    }
    ASSERT_TRUE(list->hasFocus()) << "Tab never reached the transcripts";
    EXPECT_EQ(current(), entries[0].id);

    // The arrows go from row to row; Return and Space open and close the row.
    keyboard_.tap(kDown);
    runUntil([&] { return current() == entries[1].id; }, 5s);
    keyboard_.tap(kReturn);
    runUntil([&] { return page->expandedEntryID() == entries[1].id; }, 5s);
    keyboard_.tap(kSpace);
    runUntil([&] { return !page->expandedEntryID(); }, 5s);
    keyboard_.tap(kUp);
    runUntil([&] { return current() == entries[0].id; }, 5s);

    // Tab goes through the row's buttons, and Return runs the one that has the keyboard.
    keyboard_.tap(kTab);
    runUntil([&] { return keyboardOn(HistoryRowAction::copy); }, 5s);
    saveScreenshot("history-keyboard-on-copy");
    keyboard_.tap(kReturn);
    runUntil([&] { return QApplication::clipboard()->text() == QStringLiteral("first"); }, 5s);
    keyboard_.tap(kTab);
    runUntil([&] { return keyboardOn(HistoryRowAction::playback); }, 5s);
    keyboard_.tap(kReturn);
    runUntil([&] { return page->player().playingEntryID() == entries[0].id; }, 5s);
    keyboard_.tap(kTab);
    runUntil([&] { return keyboardOn(HistoryRowAction::remove); }, 5s);
    // Past the last button the keyboard leaves the list; Shift+Tab brings it back to that button.
    keyboard_.tap(kTab);
    runUntil([&] { return !list->hasFocus(); }, 5s);
    keyboard_.chord({kShift}, kTab);
    runUntil([&] { return keyboardOn(HistoryRowAction::remove); }, 5s);
    EXPECT_EQ(current(), entries[0].id);
    keyboard_.tap(kReturn);
    runUntil([&] { return !controller_.calls().filter(QStringLiteral("deleteHistory")).isEmpty(); }, 5s);
    EXPECT_EQ(controller_.calls().filter(QStringLiteral("deleteHistory")),
              QStringList{"deleteHistory(" + historyIdText(entries[0].id) + ")"});
}

TEST_F(DashboardOnTheDesktop, TabbingOutOfTheHistoryListAnnouncesOnlyTheControlThatTakesTheFocus) {
    const HistoryEntry entry = testing::historyEntry(QStringLiteral("only"));
    controller_.setHistory({entry});
    window_.select(DashboardSection::history);
    testing::runDeferredDeletes();
    auto* page = static_cast<HistoryPage*>(window_.page());
    HistoryListView* list = page->listView();
    auto* search = child<QLineEdit>(page, "search");
    testing::AccessibilityBus bus;
    ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    testing::FocusEvents events(bus, [&] {
        (search->hasFocus() ? static_cast<QWidget*>(list) : search)->setFocus(Qt::OtherFocusReason);
    });
    const QString lastButton =
        testing::AccessibilityBus::pathOf(list->accessibleItems().button(entry.id, HistoryRowAction::remove));
    list->focusRow(entry.id, HistoryRowAction::remove);
    runUntil([&] { return events.paths().contains(lastButton); }, 5s);

    events.clear();
    keyboard_.tap(kTab);
    runUntil([&] { return !list->hasFocus() && !events.paths().isEmpty(); }, 5s);
    QTest::qWait(300);  // anything sent after it
    QStringList heard;
    for (const QString& path : events.paths()) {
        heard << bus.node(path).name;
    }
    EXPECT_EQ(heard,
              QStringList{bus.node(testing::AccessibilityBus::pathOf(QApplication::focusWidget())).name});
}

TEST_F(DashboardOnTheDesktop, EveryMoveKeyOfTheHistoryListLandsOnAnEntry) {
    // Two days: a heading at the top and one between the entries.
    const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(24);
    const QList<HistoryEntry> entries{
        testing::historyEntry(QStringLiteral("a")),
        testing::historyEntry(QStringLiteral("b")),
        testing::historyEntry(QStringLiteral("c"), QStringLiteral("ptt"), std::nullopt, false, yesterday),
        testing::historyEntry(QStringLiteral("d"), QStringLiteral("ptt"), std::nullopt, false, yesterday),
    };
    controller_.setHistory(entries);
    window_.select(DashboardSection::history);
    testing::runDeferredDeletes();
    HistoryListView* list = static_cast<HistoryPage*>(window_.page())->listView();
    const auto current = [&] {
        return list->currentEntry() != nullptr ? list->currentEntry()->text : QString();
    };

    struct Move {
        const char* name;
        int from;
        std::optional<std::uint16_t> modifier;
        std::uint16_t key;
        int to;
    };
    const Move moves[] = {
        {"Home", 3, std::nullopt, kHome, 0},        {"Ctrl+Home", 3, kControl, kHome, 0},
        {"Page Up", 3, std::nullopt, kPageUp, 0},   {"End", 0, std::nullopt, kEnd, 3},
        {"Ctrl+End", 0, kControl, kEnd, 3},         {"Page Down", 0, std::nullopt, kPageDown, 3},
        {"Up over a day", 2, std::nullopt, kUp, 1}, {"Down over a day", 1, std::nullopt, kDown, 2},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        list->focusRow(entries[move.from].id, std::nullopt);
        runUntil([&] { return list->hasFocus() && current() == entries[move.from].text; }, 5s);
        if (move.modifier) {
            keyboard_.chord({*move.modifier}, move.key);
        } else {
            keyboard_.tap(move.key);
        }
        EXPECT_NO_THROW(runUntil([&] { return current() == entries[move.to].text; }, 5s))
            << "on " << current().toStdString();
    }
}

// ---- Vocabulary ----

// The control of the term's row that has the keyboard focus ("edit", "remove", "editField"); empty when
// the focus is not in that row.
QString keyboardInRowOf(const QString& term) {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && focused->parentWidget() != nullptr &&
                   focused->parentWidget()->objectName() == QStringLiteral("term") &&
                   focused->parentWidget()->property("term").toString() == term
               ? focused->objectName()
               : QString();
}

// The widget with the keyboard focus, and its term when it is in a term's row, for failure messages.
std::string keyboardFocus() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) {
        return "nothing";
    }
    const QString term =
        focused->parentWidget() != nullptr ? focused->parentWidget()->property("term").toString() : QString();
    return (focused->objectName() + QLatin1Char(' ') + term).toStdString();
}

QWidget* termControl(QWidget* page, const QString& term, const char* control) {
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("term"))) {
        if (!row->isHidden() && row->property("term").toString() == term) {
            return child(row, control);
        }
    }
    return nullptr;
}

TEST_F(DashboardOnTheDesktop, ThePencilPutsTheKeyboardInTheEditFieldAndReturnKeepsItOnTheRow) {
    const struct {
        const char* name;
        std::vector<std::uint16_t> typed;
        QStringList calls;
        QStringList dictionary;
        const char* row;  // the term whose row keeps the keyboard, ready to edit it again
    } edits[] = {
        {"renamed",
         {kI, kS, kH},
         {"removeDictionaryWord(pelm)", "addDictionaryWord(pelmish)"},
         {"OpenAI", "zeta", "pelmish"},
         "pelmish"},
        // A save without a change changes nothing: the term keeps its place, and the keyboard its row.
        {"unchanged", {}, {}, {"OpenAI", "pelm", "zeta"}, "pelm"},
    };
    window_.select(DashboardSection::dictionary);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        controller_.setDictionary({QStringLiteral("OpenAI"), QStringLiteral("pelm"), QStringLiteral("zeta")});
        controller_.clearCalls();
        testing::runDeferredDeletes();
        QWidget* pencil = termControl(window_.page(), QStringLiteral("pelm"), "edit");
        ASSERT_NE(pencil, nullptr);
        QTest::qWait(50);
        QTest::mouseClick(pencil, Qt::LeftButton);
        runUntil([&] { return keyboardInRowOf(QStringLiteral("pelm")) == QStringLiteral("editField"); }, 5s);
        for (const std::uint16_t key : edit.typed) {
            keyboard_.tap(key);
        }
        keyboard_.tap(kReturn);
        EXPECT_NO_THROW(runUntil(
            [&] {
                return controller_.calls() == edit.calls &&
                       keyboardInRowOf(QString::fromLatin1(edit.row)) == QStringLiteral("edit");
            },
            5s))
            << keyboardFocus() << "; calls: " << controller_.calls().join(", ").toStdString();
        // Nothing more comes: no late call, no second move of the keyboard.
        testing::runDeferredDeletes();
        QTest::qWait(200);
        EXPECT_EQ(controller_.calls(), edit.calls);
        EXPECT_EQ(controller_.dictionary(), edit.dictionary);
        EXPECT_EQ(keyboardInRowOf(QString::fromLatin1(edit.row)), QStringLiteral("edit")) << keyboardFocus();
        EXPECT_FALSE(window_.sidebar()->hasFocus());
    }
}

TEST_F(DashboardOnTheDesktop, AfterARemovalTheKeyboardGoesToTheNextTerm) {
    controller_.setDictionary({QStringLiteral("alpha"), QStringLiteral("pelm"), QStringLiteral("zeta")});
    window_.select(DashboardSection::dictionary);
    testing::runDeferredDeletes();
    QWidget* page = window_.page();
    QWidget* remove = termControl(page, QStringLiteral("pelm"), "remove");
    ASSERT_NE(remove, nullptr);
    runUntil(
        [&] {
            remove->setFocus(Qt::TabFocusReason);  // once the page shows
            return remove->hasFocus();
        },
        5s);

    // The next row, the row before once the last is gone, and the add field once none is left.
    for (const char* next : {"zeta", "alpha"}) {
        SCOPED_TRACE(next);
        keyboard_.tap(kSpace);
        EXPECT_NO_THROW(runUntil(
            [&] { return keyboardInRowOf(QString::fromLatin1(next)) == QStringLiteral("remove"); }, 5s))
            << keyboardFocus();
    }
    keyboard_.tap(kSpace);
    auto* newWord = child<QLineEdit>(page, "newWord");
    EXPECT_NO_THROW(runUntil([&] { return newWord->hasFocus(); }, 5s)) << keyboardFocus();
    EXPECT_EQ(controller_.calls(), (QStringList{"removeDictionaryWord(pelm)", "removeDictionaryWord(zeta)",
                                                "removeDictionaryWord(alpha)"}));
}

// A keyboard and screen-reader user adding terms: what the line under the add field answers is heard on
// the field (its description, with its change event) and as an alert that names the field; Space on "Add
// to vocabulary" empties the field, which disables the button, and the keyboard goes back to the field;
// the confirmation lasts until the next edit, and a stored term typed again is heard about each time.
TEST_F(DashboardOnTheDesktop, TheAddFieldsAnswersAreHeardThereAndSpaceOnAddKeepsTheKeyboardThere) {
    controller_.setDictionary({QStringLiteral("pelm")});
    window_.select(DashboardSection::dictionary);
    testing::runDeferredDeletes();
    QWidget* page = window_.page();
    auto* newWord = child<QLineEdit>(page, "newWord");
    auto* add = child<QPushButton>(page, "addWord");
    QWidget* status = child(page, "status");
    auto* search = child<QLineEdit>(page, "search");
    runUntil(
        [&] {
            newWord->setFocus(Qt::OtherFocusReason);  // once the page shows
            return newWord->hasFocus();
        },
        5s);
    testing::AccessibilityBus bus;
    ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    testing::FocusEvents focus(
        bus, [&] { (newWord->hasFocus() ? search : newWord)->setFocus(Qt::OtherFocusReason); });
    testing::PropertyChanges properties(bus, [&] {
        add->setAccessibleDescription(add->accessibleDescription().isEmpty() ? QStringLiteral("x")
                                                                             : QString());
    });
    add->setAccessibleDescription(QString());
    newWord->setFocus(Qt::OtherFocusReason);
    runUntil([&] { return newWord->hasFocus(); }, 5s);
    const QString fieldPath = testing::AccessibilityBus::pathOf(newWord);
    const auto heardOnTheField = [&](const QString& message) {
        runUntil([&] { return bus.node(fieldPath).description == message; }, 5s);
        EXPECT_TRUE(properties.of(QStringLiteral("accessible-description")).contains(fieldPath));
        QWidget* spoken = testing::shownNotification(*status);
        ASSERT_NE(spoken, nullptr) << "the message is no notification";
        const testing::AccessibleNode notification = bus.node(testing::AccessibilityBus::pathOf(spoken));
        EXPECT_EQ(notification.role, QString::fromLatin1(testing::kNotificationRoleName));
        EXPECT_EQ(notification.name, QStringLiteral("New terms: ") + message);
    };

    properties.clear();
    for (const std::uint16_t key : {kP, kE, kL, kM}) {
        keyboard_.tap(key);
    }
    EXPECT_NO_THROW(heardOnTheField(vocabulary::duplicateWarning(QStringLiteral("pelm"))));
    keyboard_.tap(
        kS);  // "pelms" is new: the warning goes, and Qt describes the field by its placeholder again
    EXPECT_NO_THROW(
        runUntil([&] { return bus.node(fieldPath).description == newWord->placeholderText(); }, 5s));

    keyboard_.tap(kTab);
    // The bus carries the Tab's focus event later than Qt moves the focus: heard before it is cleared, so
    // that only the Space's moves are judged.
    const QString addPath = testing::AccessibilityBus::pathOf(add);
    runUntil([&] { return add->hasFocus() && focus.paths().contains(addPath); }, 5s);
    focus.clear();
    properties.clear();
    keyboard_.tap(kSpace);
    runUntil([&] { return controller_.calls().contains(QStringLiteral("addDictionaryWord(pelms)")); }, 5s);
    QTest::qWait(300);
    EXPECT_TRUE(newWord->hasFocus()) << keyboardFocus();
    for (const QString& path : focus.paths()) {
        EXPECT_EQ(path, fieldPath) << "the keyboard went to " << bus.node(path).name.toStdString();
    }
    EXPECT_NO_THROW(heardOnTheField(vocabulary::addedMessage(1)));

    // The next edit ends the confirmation: a stored term typed again is heard about, each time.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        properties.clear();
        for (const std::uint16_t key : {kP, kE, kL, kM}) {
            keyboard_.tap(key);
        }
        EXPECT_NO_THROW(heardOnTheField(vocabulary::duplicateWarning(QStringLiteral("pelm"))));
        for (int erased = 0; erased < 4; ++erased) {
            keyboard_.tap(kBackspace);
        }
        runUntil([&] { return newWord->text().isEmpty(); }, 5s);
    }
}

// ---- Searching ----

TEST_F(DashboardOnTheDesktop, ASearchWithoutResultsKeepsItsFieldAndTheKeyboard) {
    controller_.setDictionary({QStringLiteral("Kubernetes"), QStringLiteral("pelm")});
    controller_.setHistory(
        {testing::historyEntry(QStringLiteral("first")), testing::historyEntry(QStringLiteral("second"))});
    struct SearchedPage {
        const char* name;
        DashboardSection section;
        const char* results;  // what lists the matches
    };
    for (const SearchedPage& searched : {SearchedPage{"Vocabulary", DashboardSection::dictionary, "terms"},
                                         SearchedPage{"History", DashboardSection::history, "transcripts"}}) {
        SCOPED_TRACE(searched.name);
        window_.select(searched.section);
        testing::runDeferredDeletes();
        QWidget* page = window_.page();
        auto* search = child<QLineEdit>(page, "search");
        QWidget* results = child(page, searched.results);
        QWidget* noResults = child(page, "noResults");
        runUntil(
            [&] {
                search->setFocus(Qt::OtherFocusReason);  // once the page shows
                return search->hasFocus();
            },
            5s);
        const auto keyboardInSearch = [&] {
            return search->isVisible() && search->hasFocus();
        };

        // Nothing matches from the first letter on; the letters after it still go into the field.
        keyboard_.tap(kZ);
        EXPECT_NO_THROW(runUntil([&] { return noResults->isVisible(); }, 5s));
        keyboard_.tap(kZ);
        keyboard_.tap(kX);
        EXPECT_NO_THROW(runUntil([&] { return search->text() == QStringLiteral("zzx"); }, 5s))
            << "the search holds \"" << search->text().toStdString() << "\", the keyboard is on "
            << keyboardFocus();
        EXPECT_TRUE(keyboardInSearch()) << keyboardFocus();
        EXPECT_TRUE(noResults->isVisible());
        EXPECT_FALSE(results->isVisible());
        if (searched.section == DashboardSection::dictionary) {
            saveScreenshot("vocabulary-no-results-typing");
        }

        // Backspace takes the search back to nothing, and the list returns.
        for (int letter = 0; letter < 3; ++letter) {
            keyboard_.tap(kBackspace);
        }
        EXPECT_NO_THROW(runUntil([&] { return search->text().isEmpty() && results->isVisible(); }, 5s))
            << "the search holds \"" << search->text().toStdString() << "\"";
        EXPECT_FALSE(noResults->isVisible());
        EXPECT_TRUE(keyboardInSearch()) << keyboardFocus();

        // The field's own clear button is next after it, and gives the keyboard back to the field.
        auto* clear = page->findChild<QWidget*>(QStringLiteral("clearSearch"));
        if (clear == nullptr) {
            continue;
        }
        keyboard_.tap(kZ);
        EXPECT_NO_THROW(runUntil([&] { return noResults->isVisible(); }, 5s));
        keyboard_.tap(kTab);
        EXPECT_NO_THROW(runUntil([&] { return clear->hasFocus(); }, 5s)) << keyboardFocus();
        keyboard_.tap(kSpace);
        EXPECT_NO_THROW(runUntil([&] { return search->text().isEmpty() && results->isVisible(); }, 5s));
        EXPECT_NO_THROW(runUntil(keyboardInSearch, 5s)) << keyboardFocus();
    }
}

}  // namespace
}  // namespace pelm
