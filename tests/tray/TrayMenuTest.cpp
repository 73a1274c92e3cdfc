/*
 * Runs the tray menu against a fake controller and a fake updater. State goes in through the fakes
 * and is read back from the menu's entries, which are found by object name; in the other direction
 * a test triggers an entry and reads the calls the fake recorded, or the menu's own signals. Icons
 * are compared by the symbol name tagged on them, not by their pixels. The object names are
 * therefore part of what these tests rely on, as are the exact texts.
 */
#include <QAction>
#include <QSignalSpy>
#include <gmock/gmock.h>

#include "app/controller/fake/FakeUiController.h"
#include "app/controller/fake/FakeUpdater.h"
#include "app/design/SymbolIcon.h"
#include "app/tray/TrayMenu.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Converts to standard strings so that the matchers can compare a list with plain literals.
std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

class Tray : public ::testing::Test {
protected:
    // Any entry of the menu or its submenus, by object name.
    QAction* action(const QString& name) { return menu.menu()->findChild<QAction*>(name); }
    // The search goes through all levels, so "translateTo" is found although it is an entry of the
    // "output" submenu.
    QMenu* submenu(const QString& name) { return menu.menu()->findChild<QMenu*>(name); }
    // The checked language items, by code.
    QStringList checkedLanguages() {
        QStringList codes;
        for (QAction* item : submenu(QStringLiteral("translateTo"))->actions()) {
            // The mark is an icon, so it is read from the icon's tag and not from the action's
            // checked state.
            if (taggedSymbol(item) == QLatin1String("checkmark")) {
                // Cuts the nine characters of "language." off the object name: "language.fr" gives
                // "fr".
                codes.append(item->objectName().mid(QStringLiteral("language.").size()));
            }
        }
        return codes;
    }
    // Starts from fresh settings on each call, so no field carries over from the table row before.
    void settings(EngineMode mode, DictationOutputMode output, QString code = QStringLiteral("de"),
                  bool llm = true) {
        StoredEngineSettings stored;
        stored.mode = mode;
        stored.outputMode = output;
        stored.translationLanguageCode = std::move(code);
        stored.byokLLMEnabled = llm;
        fake.setEngineSettings(stored);
    }

    FakeUiController fake;
    FakeUpdater updater;
    // Declared last because it is built from the two fakes; it is also destroyed first, so it
    // never outlives them.
    TrayMenu menu{fake, updater};
};

TEST_F(Tray, StatusLineDictationItemAndIconFollowTheState) {
    struct Row {
        SessionUIState state;
        const char* label;
        const char* symbol;
        QColor color;
        const char* dictation;
        const char* icon;
    };
    const QColor orange(255, 149, 0);
    const QColor red(255, 59, 48);
    // Idle comes last, so its row checks the change back from an error and not merely the look the
    // menu starts with.
    const Row rows[] = {
        {SessionUIState::preparing(SessionSource::ptt), "Starting…", "circle.fill", orange, "Stop Dictation",
         "waveform.circle"},
        {SessionUIState::recording(SessionSource::handsFree), "Recording…", "circle.fill", red,
         "Stop Dictation", "waveform.circle.fill"},
        {SessionUIState::finalizing(), "Finalizing…", "circle.fill", orange, "Stop Dictation",
         "hourglass.circle.fill"},
        {SessionUIState::error(QStringLiteral("Mic unavailable — is another app using it?")), "Error",
         "circle.fill", red, "Try Again", "exclamationmark.circle.fill"},
        {SessionUIState::idle(), "Pelm — idle", "circle", QColor(), "Start Dictation", "waveform.circle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.state).toStdString());
        fake.setUiState(row.state);
        QAction* status = action(QStringLiteral("status"));
        EXPECT_EQ(status->text().toStdString(), row.label);
        // The status line is a label in the form of a menu entry, so it must stay disabled in
        // every state.
        EXPECT_FALSE(status->isEnabled());
        EXPECT_EQ(taggedSymbol(status).toStdString(), row.symbol);
        // A default QColor is invalid and marks the idle row as having no colour to compare. The
        // colour is taken from statusHeader, as the tag on the action holds the symbol only.
        if (row.color.isValid()) {
            EXPECT_EQ(statusHeader(row.state).color, row.color);
        }
        EXPECT_EQ(action(QStringLiteral("dictation"))->text().toStdString(), row.dictation);
        EXPECT_EQ(taggedSymbol(menu.trayIcon()).toStdString(), row.icon);
    }
}

// Three things are derived separately. The title names a language only when the output mode is
// translate and translation is available: with the server engine, or with own keys while clean-up
// is on. The mark on typing follows the stored output mode alone, so it is absent even where the
// title falls back to "Output: Type". The language mark needs the translate mode but not
// availability, which is why the first row stores "fr" and still marks nothing.
TEST_F(Tray, OutputEntriesFollowTheSettingsAndTranslationAvailability) {
    struct Row {
        const char* name;
        EngineMode mode;
        bool llm;
        DictationOutputMode output;
        const char* code;
        const char* title;
        bool typeChecked;
        bool translateEnabled;
        std::vector<std::string> checked;
    };
    const Row rows[] = {
        {"cloud, typing",
         EngineMode::server,
         true,
         DictationOutputMode::type,
         "fr",
         "Output: Type",
         true,
         true,
         {}},
        {"cloud, translating",
         EngineMode::server,
         true,
         DictationOutputMode::translate,
         "fr",
         "Translate to French",
         false,
         true,
         {"fr"}},
        {"on-device never translates, the stored language keeps its mark",
         EngineMode::local,
         true,
         DictationOutputMode::translate,
         "fr",
         "Output: Type",
         false,
         false,
         {"fr"}},
        {"own keys with clean-up",
         EngineMode::byok,
         true,
         DictationOutputMode::translate,
         "ja",
         "Translate to Japanese",
         false,
         true,
         {"ja"}},
        {"own keys without clean-up",
         EngineMode::byok,
         false,
         DictationOutputMode::translate,
         "ja",
         "Output: Type",
         false,
         false,
         {"ja"}},
        {"an unknown code reads as German",
         EngineMode::server,
         true,
         DictationOutputMode::translate,
         "xx",
         "Translate to German",
         false,
         true,
         {"de"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings(row.mode, row.output, QString::fromLatin1(row.code), row.llm);
        EXPECT_EQ(submenu(QStringLiteral("output"))->title().toStdString(), row.title);
        EXPECT_EQ(taggedSymbol(action(QStringLiteral("typeInSpokenLanguage"))) == QLatin1String("checkmark"),
                  row.typeChecked);
        // The entry that opens a submenu is the submenu's menuAction, so that is where the enabled
        // state is read.
        EXPECT_EQ(submenu(QStringLiteral("translateTo"))->menuAction()->isEnabled(), row.translateEnabled);
        EXPECT_EQ(toStd(checkedLanguages()), row.checked);
    }
}

TEST_F(Tray, ListsEveryLanguageAsFlagAndName) {
    const QList<QAction*> items = submenu(QStringLiteral("translateTo"))->actions();
    const auto all = TranslationLanguages::all();
    // Both sizes are asserted before the loop, as the same index is used on both lists.
    ASSERT_EQ(static_cast<std::size_t>(items.size()), all.size());
    // Pins the number of languages, so adding or removing one needs a change here as well.
    ASSERT_EQ(all.size(), 47u);
    for (std::size_t index = 0; index < all.size(); ++index) {
        EXPECT_EQ(items[static_cast<qsizetype>(index)]->text(),
                  all[index].flag + QLatin1Char(' ') + all[index].name);
    }
}

// The dictation entry is triggered three times under different states and must pick start or stop
// from the state at that moment.
TEST_F(Tray, EachEntryCallsTheControllerInOrder) {
    action(QStringLiteral("dictation"))->trigger();  // idle: start
    fake.setUiState(SessionUIState::preparing(SessionSource::handsFree));
    action(QStringLiteral("dictation"))->trigger();  // preparing: stop
    fake.setUiState(SessionUIState::error(QStringLiteral("No audio detected — check your microphone input")));
    action(QStringLiteral("dictation"))->trigger();  // "Try Again": the start, which ignores an error
    action(QStringLiteral("language.fr"))->trigger();
    action(QStringLiteral("typeInSpokenLanguage"))->trigger();
    // Five triggers give six calls: choosing a language stores the language and then switches the
    // output to translate.
    EXPECT_THAT(toStd(fake.calls()),
                ElementsAre("startHandsFreeFromMenuBar()", "stopFromMenuBar()", "startHandsFreeFromMenuBar()",
                            "setTranslationLanguage(fr)", "setOutputMode(translate)", "setOutputMode(type)"));
}

// Choosing a language makes two calls, and the second may start only once the first has finished.
// If they were sent independently, setOutputMode would already be recorded while the calls are
// held.
TEST_F(Tray, TheLanguageAndTheModeAreOneTaskInOrderEvenWhenTheFirstCallWaits) {
    fake.holdCalls();
    action(QStringLiteral("language.es"))->trigger();
    EXPECT_THAT(toStd(fake.calls()), ElementsAre("setTranslationLanguage(es)"));
    fake.releaseCalls();
    EXPECT_THAT(toStd(fake.calls()), ElementsAre("setTranslationLanguage(es)", "setOutputMode(translate)"));
    EXPECT_EQ(fake.engineSettings().outputMode, DictationOutputMode::translate);
    // The mark appears once both calls have gone through, since it needs the stored language and
    // the translate mode together.
    EXPECT_EQ(toStd(checkedLanguages()), std::vector<std::string>{"es"});
}

TEST_F(Tray, UpdatesDashboardAndQuitGoToTheirOwners) {
    QAction* check = action(QStringLiteral("checkForUpdates"));
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates…"));
    // The entry starts out disabled and follows the updater in both directions, without the menu
    // being rebuilt or reopened by the test.
    EXPECT_FALSE(check->isEnabled());
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(updater.checkCount(), 1);
    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(check->isEnabled());

    // A spy counts only what is emitted after it was made, so both come before the triggers.
    QSignalSpy dashboard(&menu, &TrayMenu::openDashboardRequested);
    QSignalSpy quit(&menu, &TrayMenu::quitRequested);
    action(QStringLiteral("openDashboard"))->trigger();
    QAction* quitItem = action(QStringLiteral("quit"));
    EXPECT_EQ(quitItem->text(), QStringLiteral("Quit Pelm"));
    EXPECT_EQ(quitItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    quitItem->trigger();
    EXPECT_EQ(dashboard.count(), 1);
    EXPECT_EQ(quit.count(), 1);
    // Checking for updates goes to the updater and the other two leave as signals, so the
    // controller must see none of them.
    EXPECT_THAT(fake.calls(), IsEmpty());
}

// Separators have no text of their own and are written as "---" to check the grouping too.
// "Output: Type" is the submenu's entry, whose text is the submenu's title and so changes with the
// settings; the entries inside it are read separately below.
TEST_F(Tray, TheMenuReadsTopToBottomAsDesigned) {
    QStringList entries;
    for (QAction* entry : menu.menu()->actions()) {
        entries.append(entry->isSeparator() ? QStringLiteral("---") : entry->text());
    }
    EXPECT_THAT(toStd(entries), ElementsAre("Pelm — idle", "---", "Start Dictation", "Open Dashboard",
                                            "Output: Type", "Check for Updates…", "---", "Quit Pelm"));
    EXPECT_THAT(toStd([&] {
                    QStringList output;
                    for (QAction* entry : submenu(QStringLiteral("output"))->actions()) {
                        output.append(entry->text());
                    }
                    return output;
                }()),
                ElementsAre("Type in spoken language", "Translate to"));
}

TEST_F(Tray, WithoutASystemTrayItSaysSoAndTheMenuStillWorks) {
    // Asserted first because the log line expected below belongs to the case without a tray; on a
    // platform that has one the test would prove nothing.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
    // Must exist before show(), which is where the message is expected.
    testing::LogCapture log;
    menu.show();
    EXPECT_TRUE(log.contains(QStringLiteral("com.pelm.app.Tray"), QStringLiteral("no system tray")));
    action(QStringLiteral("dictation"))->trigger();
    EXPECT_THAT(toStd(fake.calls()), ElementsAre("startHandsFreeFromMenuBar()"));
}

}  // namespace
}  // namespace pelm
