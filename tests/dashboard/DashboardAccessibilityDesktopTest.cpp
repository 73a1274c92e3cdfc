// The dashboard's pages as a screen reader reaches them: the accessibility tree Qt's bridge exports on
// the session's accessibility bus, walked and driven over D-Bus. Every control that takes the keyboard
// or offers an action must have a name that says what it is, the painted rows of History must be
// there with their buttons, and every editable field must keep a text set there without a key.
#include <chrono>
#include <optional>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include "DashboardFixture.h"
#include "app/dashboard/DashboardWindow.h"
#include "app/dashboard/HistoryPage.h"
#include "app/recorder/KeyRecorder.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::AccessibleNode;
using testing::historyEntry;
using testing::runUntil;

// Exact match on the role name. The order of the input is kept, and tests rely on that when they
// compare whole lists of names.
QList<AccessibleNode> withRole(const QList<AccessibleNode>& nodes, const QString& role) {
    QList<AccessibleNode> found;
    for (const AccessibleNode& node : nodes) {
        if (node.role == role) {
            found << node;
        }
    }
    return found;
}

// Returns the first match in list order, so a name that occurs twice yields the earlier node.
// Callers test the optional before they use it, because a missing control is an ordinary test
// failure here.
std::optional<AccessibleNode> named(const QList<AccessibleNode>& nodes, const QString& name) {
    for (const AccessibleNode& node : nodes) {
        if (node.name == name) {
            return node;
        }
    }
    return std::nullopt;
}

QStringList names(const QList<AccessibleNode>& nodes) {
    QStringList found;
    for (const AccessibleNode& node : nodes) {
        found << node.name;
    }
    return found;
}

// A real window on fake services, together with a client of the accessibility bus. Tests act
// through bus_ and then check either the bus again or the widgets and controller in this process.
// The fixture's data is set on the controller before the window is shown: two transcripts, one
// with audio, and one vocabulary term.
class DashboardThroughTheAccessibilityBus : public ::testing::Test {
protected:
    DashboardThroughTheAccessibilityBus() {
        testing::makeReady(controller_);
        controller_.setHistory(entries_);
        // The first entry alone gets an audio path, which is why its row is expected to have a
        // play button and the second row is not.
        controller_.setAudioURL(entries_[0].id, std::filesystem::path("/tmp/pelm-a11y-a.wav"));
        controller_.setDictionary({QStringLiteral("Kubernetes")});
        window_.resize(1180, 860);
        window_.show();
    }
    // The body of a destructor runs before the members are destroyed, so the window and the player
    // still exist during this call.
    ~DashboardThroughTheAccessibilityBus() override { controller_.releaseCalls(); }

    void SetUp() override {
        // These checks are here and not in the constructor because ASSERT macros return from the
        // function, which a constructor does not allow. A fatal failure in SetUp also keeps the
        // test body from running against a missing bus or a window that is not exposed.
        ASSERT_TRUE(bus_.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // The page of `section` as the bus shows it, from the page down.
    QList<AccessibleNode> page(DashboardSection section) {
        // The order matters: choose the section, let widgets queued for deletion go, give the
        // event loop 50 ms, then read the tree. The result is a snapshot, so after anything that
        // changes the page a test has to read the tree again.
        window_.select(section);
        testing::runDeferredDeletes();
        QTest::qWait(50);
        return bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
    }

    void useMode(EngineMode mode) {
        // Starts from the current settings and changes two fields, so the others keep their
        // values. The translate output mode belongs to the setup: the settings test expects a
        // "Translate to" list among the combo boxes.
        StoredEngineSettings settings = controller_.engineSettings();
        settings.mode = mode;
        settings.outputMode = DictationOutputMode::translate;
        controller_.setEngineSettings(settings);
    }

    // On-device models in each state a row shows: selected, installed, downloading and not yet there
    // (both variants of one size, whose rows differ only in their variant).
    void useModelsInEveryState() {
        useMode(EngineMode::local);
        // Read again after useMode, which has just stored new settings. Writing back a copy taken
        // before that call would undo the mode.
        StoredEngineSettings settings = controller_.engineSettings();
        settings.offlineModelId = QStringLiteral("small");
        controller_.setEngineSettings(settings);
        // With "small" selected, "small.en" is the installed model that can be removed.
        // "large-v3-turbo" stands at 40 percent, and the two Base models are in neither list, so
        // they are the ones that offer a download.
        controller_.setInstalledModelIds({QStringLiteral("small"), QStringLiteral("small.en")});
        controller_.setDownloadProgress({{QStringLiteral("large-v3-turbo"), 0.4}});
    }

    // The cast is unchecked, so call this only while the history section is selected; on another
    // page it would treat a different widget as a HistoryPage.
    HistoryPage& historyPage() { return *static_cast<HistoryPage*>(window_.page()); }

    // Index 0 is the entry with a recording and index 1 the one without. Tests use entries_[0].id
    // to recognise the row they pressed, and the expected order of the rows is the order here.
    QList<HistoryEntry> entries_{
        historyEntry(QStringLiteral("first recording"), QStringLiteral("ptt"), QStringLiteral("Editor"),
                     true),
        historyEntry(QStringLiteral("second transcript"), QStringLiteral("handsFree"),
                     QStringLiteral("Terminal")),
    };
    FakeUiController controller_;
    FakeAudioPlayer player_;
    testing::SettingsPageNeeds settings_;
    // Declared after the controller, player and settings it is built from, so it is constructed
    // after them and destroyed before them. Keep this order when adding members.
    DashboardWindow window_{controller_, player_, settings_.updater, settings_.defaults};
    testing::AccessibilityBus bus_;
};

// ---- Every page ----

enum class Engine { cloud, ownKeys, onDevice };

struct PageCase {
    const char* name;
    DashboardSection section;
    Engine engine;
    bool editingATerm = false;  // Vocabulary's row of "Kubernetes" in edit mode
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const PageCase& page, std::ostream* out) {
    *out << page.name;
}

class EveryControlIsNamed : public DashboardThroughTheAccessibilityBus,
                            public ::testing::WithParamInterface<PageCase> {};

// Every control a screen reader reaches has a name, and no two in the same surroundings have the same.
TEST_P(EveryControlIsNamed, OnThePage) {
    // The engine is set up before the page is selected and read, so the tree reflects it.
    // Engine::cloud needs no branch: those cases run with what the fixture's constructor left.
    if (GetParam().engine == Engine::ownKeys) {
        useMode(EngineMode::byok);
    } else if (GetParam().engine == Engine::onDevice) {
        useModelsInEveryState();
    }
    QList<AccessibleNode> nodes = page(GetParam().section);
    if (GetParam().editingATerm) {
        // Opens the editor the way a screen reader would, by the button's name and its "Press"
        // action. doAction returns an error text, so an empty string means that the press was
        // accepted.
        const std::optional<AccessibleNode> edit = named(nodes, QStringLiteral("Edit Kubernetes"));
        ASSERT_TRUE(edit);
        EXPECT_EQ(bus_.doAction(edit->path, QStringLiteral("Press")).toStdString(), "");
        // The press has taken effect once the edit field exists. The nodes read earlier describe
        // the page before that, hence the settling steps and the second read; "Save changes" then
        // confirms that the new snapshot really shows the row in edit mode.
        runUntil([&] { return window_.page()->findChild<QWidget*>(QStringLiteral("editField")) != nullptr; });
        testing::runDeferredDeletes();
        QTest::qWait(50);
        nodes = bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
        ASSERT_TRUE(named(nodes, QStringLiteral("Save changes")));
    }
    // Guards the next check, which an empty or nearly empty tree would pass with nothing to
    // complain about.
    ASSERT_GT(nodes.size(), 10);
    // Joining the findings into one string makes a failure print each offending control on its own
    // line.
    EXPECT_EQ(testing::indistinctControls(nodes).join(QLatin1Char('\n')).toStdString(), "");
}

// The last argument turns each case's name into part of the test's name. GoogleTest requires these
// to be unique and free of spaces, hence "VocabularyEditingATerm" written as one word.
INSTANTIATE_TEST_SUITE_P(
    Pages, EveryControlIsNamed,
    ::testing::Values(PageCase{"Home", DashboardSection::home, Engine::cloud},
                      PageCase{"History", DashboardSection::history, Engine::cloud},
                      PageCase{"Vocabulary", DashboardSection::dictionary, Engine::cloud},
                      PageCase{"VocabularyEditingATerm", DashboardSection::dictionary, Engine::cloud, true},
                      PageCase{"SettingsWithOwnKeys", DashboardSection::settings, Engine::ownKeys},
                      PageCase{"SettingsWithOnDeviceModels", DashboardSection::settings, Engine::onDevice}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sidebar ----

TEST_F(DashboardThroughTheAccessibilityBus, TheActionOfASectionsItemOpensItsPage) {
    QListWidget* sidebar = window_.sidebar();
    // The position of a child on the bus is taken to be its row in the list widget: item 3 is
    // expected to make currentRow() 3. The count is checked first because the choices index this
    // list directly.
    const QStringList items = bus_.children(testing::AccessibilityBus::pathOf(sidebar));
    ASSERT_EQ(items.size(), 4);
    struct Choice {
        int item;
        DashboardSection section;
    };
    // The chosen item's action last: it stays chosen.
    for (const Choice choice : {Choice{3, DashboardSection::settings}, Choice{1, DashboardSection::history},
                                Choice{1, DashboardSection::history}}) {
        // Read afresh in each round, so the third round sees the History item as it is while
        // already selected. That round repeats the action to show that it does not toggle the
        // selection off.
        const AccessibleNode item = bus_.node(items[choice.item]);
        SCOPED_TRACE(item.name.toStdString());
        // constFirst() on an empty list is not allowed, so this has to stop the test. The first
        // action is used whatever its name, as it is the default one for an item.
        ASSERT_FALSE(item.actions.isEmpty());
        EXPECT_EQ(bus_.doAction(item.path, item.actions.constFirst()).toStdString(), "");
        // In the third round this condition holds from the start, so there the checks on the title
        // and the selection below carry the test.
        runUntil([&] { return window_.selection() == choice.section; });
        testing::runDeferredDeletes();
        // Ties the two sides together: the name read from the bus must also be the end of the
        // page's window title, after the prefix and an em dash.
        EXPECT_EQ(window_.page()->windowTitle(), QStringLiteral("Pelm \u2014 ") + item.name);
        // The sidebar shows the page beside it: the item is the one selected and the keyboard's row.
        EXPECT_EQ(sidebar->currentRow(), choice.item);
        ASSERT_EQ(sidebar->selectedItems().size(), 1);
        EXPECT_EQ(sidebar->row(sidebar->selectedItems().constFirst()), choice.item);
    }
}

// ---- History ----

using HistoryThroughTheAccessibilityBus = DashboardThroughTheAccessibilityBus;

TEST_F(HistoryThroughTheAccessibilityBus, RowsHaveTheirButtonsAndEachPressRunsItsAction) {
    const QList<AccessibleNode> nodes = page(DashboardSection::history);
    const std::optional<AccessibleNode> list = named(nodes, QStringLiteral("Transcripts"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role, QStringLiteral("list"));
    EXPECT_TRUE(list->focusable);
    // Searches below the list only, so list items elsewhere on the page, such as those of another
    // list, cannot slip in. Comparing the whole list checks the order and that there are no extra
    // rows.
    const QStringList rows = names(withRole(bus_.tree(list->path), QStringLiteral("list item")));
    EXPECT_EQ(rows, (QStringList{"first recording", "second transcript"}));
    EXPECT_EQ(names(withRole(nodes, QStringLiteral("heading"))), QStringList{"Today"});

    // Each row: named by its transcript, opened by a press, and its buttons below it.
    const QString firstRow = bus_.children(list->path).value(1);
    // The transcripts are children 1 and 2 of the list, not 0 and 1. value() yields an empty path
    // when a child is missing, where operator[] would be out of bounds, so a short list shows up
    // as failed expectations.
    const AccessibleNode row = bus_.node(firstRow);
    EXPECT_EQ(row.name, QStringLiteral("first recording"));
    EXPECT_TRUE(row.description.contains(QStringLiteral("Editor"))) << row.description.toStdString();
    EXPECT_TRUE(row.focusable);
    EXPECT_TRUE(row.actions.contains(QStringLiteral("Press")));
    QList<AccessibleNode> buttons;
    // Takes the direct children in their order on the bus. The presses further down depend on it:
    // buttons[0] copies, buttons[1] plays and buttons[2] deletes.
    for (const QString& path : bus_.children(firstRow)) {
        buttons << bus_.node(path);
    }
    EXPECT_EQ(names(buttons), (QStringList{"Copy transcript", "Play recording", "Delete transcript"}));
    for (const AccessibleNode& button : buttons) {
        EXPECT_EQ(button.role, QStringLiteral("push button")) << button.name.toStdString();
        EXPECT_TRUE(button.actions.contains(QStringLiteral("Press"))) << button.name.toStdString();
        EXPECT_TRUE(button.focusable) << button.name.toStdString();
    }
    // Without a recording there is nothing to play.
    const QString secondRow = bus_.children(list->path).value(2);
    QStringList secondButtons;
    for (const QString& path : bus_.children(secondRow)) {
        secondButtons << bus_.node(path).name;
    }
    EXPECT_EQ(secondButtons, (QStringList{"Copy transcript", "Delete transcript"}));

    // Each press is followed by a wait for its own effect, so the next one starts from a settled
    // page. Delete comes last, so the earlier presses have their row whatever a delete does to the
    // list.
    EXPECT_EQ(bus_.doAction(firstRow, QStringLiteral("Press")).toStdString(), "");
    runUntil([&] { return historyPage().expandedEntryID() == entries_[0].id; });

    EXPECT_EQ(bus_.doAction(buttons[0].path, QStringLiteral("Press")).toStdString(), "");
    runUntil([&] { return QApplication::clipboard()->text() == QStringLiteral("first recording"); });

    EXPECT_EQ(bus_.doAction(buttons[1].path, QStringLiteral("Press")).toStdString(), "");
    runUntil([&] { return historyPage().player().playingEntryID() == entries_[0].id; });
    // The same path is asked again after playback starts: the button stays the same object on the
    // bus, and its name follows what a press would do now.
    EXPECT_EQ(bus_.node(buttons[1].path).name, QStringLiteral("Stop playback"));

    EXPECT_EQ(bus_.doAction(buttons[2].path, QStringLiteral("Press")).toStdString(), "");
    // The fake controller logs calls as text. After the wait the filtered log is compared as a
    // whole, so a second delete or a wrong id fails as well.
    runUntil([&] { return !controller_.calls().filter(QStringLiteral("deleteHistory")).isEmpty(); });
    EXPECT_EQ(controller_.calls().filter(QStringLiteral("deleteHistory")),
              QStringList{"deleteHistory(" + historyIdText(entries_[0].id) + ")"});
}

// ---- Vocabulary ----

TEST_F(DashboardThroughTheAccessibilityBus, TheTermButtonsSayWhatTheyDoToWhichTerm) {
    // Narrowing to push buttons first means that a label or row with the same words cannot stand
    // in for the button.
    const QList<AccessibleNode> buttons = withRole(page(DashboardSection::dictionary), "push button");
    for (const char* name : {"Edit Kubernetes", "Remove Kubernetes"}) {
        const std::optional<AccessibleNode> button = named(buttons, QString::fromLatin1(name));
        ASSERT_TRUE(button) << name << " among " << names(buttons).join(", ").toStdString();
        EXPECT_TRUE(button->actions.contains(QStringLiteral("Press"))) << name;
    }
}

// ---- Searching ----

// A search a screen reader types that matches nothing: the field stays there under its name, holding the
// text, beside its clear button, and emptying it brings the list back.
TEST_F(DashboardThroughTheAccessibilityBus, ASearchWithoutResultsLeavesTheFieldToEdit) {
    // One row per searchable page: the name its field has on the bus, the object name of the
    // widget with the matches, and the clear button's name. With nullopt the checks on a clear
    // button are skipped, as for History.
    struct SearchedPage {
        const char* name;
        DashboardSection section;
        const char* results;  // what lists the matches
        std::optional<QString> clear;
    };
    for (const SearchedPage& searched :
         {SearchedPage{"Search vocabulary", DashboardSection::dictionary, "terms",
                       QStringLiteral("Clear search")},
          SearchedPage{"Search history", DashboardSection::history, "transcripts", std::nullopt}}) {
        SCOPED_TRACE(searched.name);
        // Called for its effect: it selects the section and lets the page settle. The tree it
        // returns would be out of date once the text is set.
        page(searched.section);
        QWidget* field = window_.page()->findChild<QWidget*>(QStringLiteral("search"));
        QWidget* results = window_.page()->findChild<QWidget*>(QString::fromLatin1(searched.results));
        QWidget* noResults = window_.page()->findChild<QWidget*>(QStringLiteral("noResults"));
        ASSERT_TRUE(field != nullptr && results != nullptr && noResults != nullptr);
        const QString path = testing::AccessibilityBus::pathOf(field);
        // "zzz" occurs neither in "Kubernetes" nor in either transcript, so the filter leaves
        // nothing on both pages.
        EXPECT_EQ(bus_.setText(path, QStringLiteral("zzz")).toStdString(), "");
        // An exception from runUntil is recorded as a failure here and the test goes on, so the
        // checks below still report what the page did show.
        EXPECT_NO_THROW(runUntil([&] { return noResults->isVisible(); }, 5s));

        const QList<AccessibleNode> nodes = bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
        const std::optional<AccessibleNode> shown = named(nodes, QString::fromLatin1(searched.name));
        ASSERT_TRUE(shown) << "among " << names(nodes).join(", ").toStdString();
        // The path has to be the one from before the search. A field that was rebuilt under the
        // same name would have another path, and a screen reader would lose its place.
        EXPECT_EQ(shown->path, path);
        EXPECT_TRUE(shown->showing);
        EXPECT_TRUE(shown->focusable);
        EXPECT_TRUE(named(nodes, QStringLiteral("No Results for \u201Czzz\u201D")));
        if (searched.clear) {
            const std::optional<AccessibleNode> clear = named(nodes, *searched.clear);
            ASSERT_TRUE(clear);
            EXPECT_TRUE(clear->showing);
            EXPECT_TRUE(clear->actions.contains(QStringLiteral("Press")));
        }

        // Waits for both halves of the change, since the list coming back while the message is
        // still up would not be the restored page.
        EXPECT_EQ(bus_.setText(path, QString()).toStdString(), "");
        EXPECT_NO_THROW(runUntil([&] { return results->isVisible() && !noResults->isVisible(); }, 5s));
    }
}

// ---- Editable fields ----

// A field a screen reader or voice control fills in without a key: the text set over the bus, then the
// button pressed over the bus that commits it (none where the text takes effect as it is). The page must
// keep that text, not only show it.
struct EditedField {
    // Used three ways: to find the field on the bus, to match it in EveryEditableFieldHasItsCase,
    // and, with spaces removed, as the test's name. It must therefore be the exact accessible name
    // and unique in the table.
    const char* name;
    DashboardSection section;
    const char* open;  // the button that brings the field up, none where it is always there
    const char* text;
    const char* commit;  // none: the text takes effect as it changes
    // Whether the text was kept, from the controller and the page as the bus shows it after the commit.
    bool (*kept)(const FakeUiController& controller, const QList<AccessibleNode>& page);
};

void PrintTo(const EditedField& field, std::ostream* out) {
    *out << field.name;
}

// Unlike names(withRole(...)), this drops nodes that are not showing, so a row that a search has
// hidden does not count even if it is still in the tree.
QStringList namesWithRole(const QList<AccessibleNode>& nodes, const QString& role) {
    QStringList found;
    for (const AccessibleNode& node : withRole(nodes, role)) {
        if (node.showing) {
            found << node.name;
        }
    }
    return found;
}

// The kept functions capture nothing, so each lambda converts to the plain function pointer of
// EditedField and sees just the controller and the nodes it is given. They run repeatedly while
// the test waits, so they must not change anything. A new editable field needs an entry here, or
// the walk below fails.
const EditedField kEditedFields[] = {
    {"Search history", DashboardSection::history, nullptr, "second", nullptr,
     [](const FakeUiController&, const QList<AccessibleNode>& page) {
         // Counts the items directly below the "Transcripts" list. If the list is missing, rows
         // stays empty and the result is false. The text "second" matches one of the two entries,
         // so exactly "second transcript" must remain.
         const std::optional<AccessibleNode> list = named(page, QStringLiteral("Transcripts"));
         QStringList rows;
         for (const AccessibleNode& node : withRole(page, QStringLiteral("list item"))) {
             if (list && node.parent == list->path) {
                 rows << node.name;
             }
         }
         return rows == QStringList{"second transcript"};
     }},
    {"New terms", DashboardSection::dictionary, nullptr, "Pelmo, Ada Lovelace", "Add to vocabulary",
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         // One text with a comma has to become two terms, "Pelmo" and "Ada Lovelace". contains()
         // leaves room for the terms that were there before.
         return controller.dictionary().contains(QStringLiteral("Pelmo")) &&
                controller.dictionary().contains(QStringLiteral("Ada Lovelace"));
     }},
    {"Search vocabulary", DashboardSection::dictionary, nullptr, "pel", nullptr,
     [](const FakeUiController&, const QList<AccessibleNode>& page) {
         // The rows are recognised by their edit buttons. The lower-case "pel" must still find
         // "Pelm", while "Edit Kubernetes" must no longer be showing.
         return namesWithRole(page, QStringLiteral("push button")).filter(QStringLiteral("Edit ")) ==
                QStringList{"Edit Pelm"};
     }},
    {"Vocabulary term", DashboardSection::dictionary, "Edit Pelm", "Pelmo", "Save changes",
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         // Compares the whole dictionary, so the edit has to replace "Pelm" in its place: adding
         // "Pelmo" beside it or moving it to the front would fail.
         return controller.dictionary() == QStringList{"Kubernetes", "Pelmo"};
     }},
    {"STT model", DashboardSection::settings, nullptr, "scribe_v2", nullptr,
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         return controller.engineSettings().byokSTTModel == QStringLiteral("scribe_v2");
     }},
    {"LLM model", DashboardSection::settings, nullptr, "gpt-5-mini", nullptr,
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         return controller.engineSettings().byokLLMModel == QStringLiteral("gpt-5-mini");
     }},
    {"ElevenLabs API key", DashboardSection::settings, nullptr, "sk-stt-key", "Save ElevenLabs API key",
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         // Looks for the complete call in the log, since contains() on a string list compares
         // whole entries. A key cut short or handed to the other provider's setter does not match.
         return controller.calls().contains(QStringLiteral("setBYOKSTTKey(sk-stt-key)"));
     }},
    {"OpenAI API key", DashboardSection::settings, nullptr, "sk-llm-key", "Save OpenAI API key",
     [](const FakeUiController& controller, const QList<AccessibleNode>&) {
         return controller.calls().contains(QStringLiteral("setBYOKLLMKey(sk-llm-key)"));
     }},
};

// Two terms, and the own-key providers with the language model on: every editable field is there.
class EditableFieldsThroughTheAccessibilityBus : public DashboardThroughTheAccessibilityBus {
protected:
    // Runs after the base constructor, so this list replaces the single term set there, and the
    // window is already shown when it arrives. Tests look for "Edit Pelm", so that term has to
    // stay.
    EditableFieldsThroughTheAccessibilityBus() {
        controller_.setDictionary({QStringLiteral("Kubernetes"), QStringLiteral("Pelm")});
        useMode(EngineMode::byok);
    }

    // The page as the bus shows it, once the edit field of a term is open when `open` asks for it.
    QList<AccessibleNode> pageWith(DashboardSection section, const char* open) {
        QList<AccessibleNode> nodes = page(section);
        if (open != nullptr) {
            const std::optional<AccessibleNode> button = named(nodes, QString::fromLatin1(open));
            // EXPECT and a separate if, because ASSERT cannot be used in a function that returns a
            // value. When the button is missing, the failure is recorded and the caller gets the
            // page as it was.
            EXPECT_TRUE(button) << open;
            if (button) {
                EXPECT_EQ(bus_.doAction(button->path, QStringLiteral("Press")).toStdString(), "");
                runUntil([&] {
                    return window_.page()->findChild<QWidget*>(QStringLiteral("editField")) != nullptr;
                });
                testing::runDeferredDeletes();
                QTest::qWait(50);
                nodes = bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
            }
        }
        return nodes;
    }
};

// The walk: every editable field of every page, in every state that shows one, has its case below, so
// that a field added later is tried too.
TEST_F(EditableFieldsThroughTheAccessibilityBus, EveryEditableFieldHasItsCase) {
    // The dictionary is walked with a term open, since that term's field exists only during an
    // edit. Home has no entry in the table, so an editable field that shows up there fails the
    // comparison.
    QStringList walked;
    for (const auto& [section, open] :
         {std::pair<DashboardSection, const char*>{DashboardSection::home, nullptr},
          {DashboardSection::history, nullptr},
          {DashboardSection::dictionary, "Edit Pelm"},
          {DashboardSection::settings, nullptr}}) {
        for (const AccessibleNode& node : pageWith(section, open)) {
            if (node.editable && node.showing) {
                walked << node.name;
            }
        }
    }
    QStringList cases;
    for (const EditedField& field : kEditedFields) {
        cases << QString::fromLatin1(field.name);
    }
    // Both lists are sorted because the walk follows the pages and the table has its own order.
    // Duplicates remain, so two fields with the same name need two entries and do not pass as one.
    walked.sort();
    cases.sort();
    EXPECT_EQ(walked, cases);
}

class EditableFieldKeepsTextSetThroughTheBus : public EditableFieldsThroughTheAccessibilityBus,
                                               public ::testing::WithParamInterface<EditedField> {};

TEST_P(EditableFieldKeepsTextSetThroughTheBus, AfterItsCommit) {
    const EditedField& field = GetParam();
    const QList<AccessibleNode> before = pageWith(field.section, field.open);
    const std::optional<AccessibleNode> edited = named(before, QString::fromLatin1(field.name));
    ASSERT_TRUE(edited) << "among " << names(before).join(", ").toStdString();
    ASSERT_TRUE(edited->editable);
    // Sets the text through the bus with no key event, so a page that listens for typing alone
    // would show the text but not keep it.
    EXPECT_EQ(bus_.setText(edited->path, QString::fromUtf8(field.text)).toStdString(), "");
    QTest::qWait(50);
    if (field.commit != nullptr) {
        // The commit button is looked up after the text is set and the page has had 50 ms, so the
        // press goes to the button as it is now, not to one from the first snapshot.
        const QList<AccessibleNode> nodes = bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
        const std::optional<AccessibleNode> commit = named(nodes, QString::fromLatin1(field.commit));
        ASSERT_TRUE(commit) << field.commit << " among " << names(nodes).join(", ").toStdString();
        EXPECT_EQ(bus_.doAction(commit->path, QStringLiteral("Press")).toStdString(), "");
    }
    QList<AccessibleNode> after;
    // On failure the message lists the logged calls, leaving out those that begin with "audioURL",
    // and the names from the last read of the page.
    EXPECT_NO_THROW(runUntil(
        [&] {
            // The tree is read again on each attempt, because kept() may judge by the page as well
            // as by the controller. Widgets waiting to be deleted go first, so they do not appear
            // as extra rows.
            testing::runDeferredDeletes();
            after = bus_.tree(testing::AccessibilityBus::pathOf(window_.page()));
            return field.kept(controller_, after);
        },
        5s))
        << "calls: "
        << controller_.calls().filter(QRegularExpression("^(?!audioURL)")).join(", ").toStdString()
        << "; the page shows: " << names(after).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fields, EditableFieldKeepsTextSetThroughTheBus, ::testing::ValuesIn(kEditedFields),
                         [](const auto& info) {
                             // GoogleTest does not allow spaces in a test's name, so "STT model"
                             // becomes "STTmodel".
                             QString name = QString::fromLatin1(info.param.name);
                             name.remove(QLatin1Char(' '));
                             return name.toStdString();
                         });

// ---- Settings ----

TEST_F(DashboardThroughTheAccessibilityBus, SettingsFieldsAndListsAreNamedByTheirLabels) {
    useMode(EngineMode::byok);
    const QList<AccessibleNode> nodes = page(DashboardSection::settings);
    // The full list in tree order: a combo box without a label would appear as an empty name, and
    // an additional one would fail the comparison too.
    EXPECT_EQ(names(withRole(nodes, QStringLiteral("combo box"))),
              (QStringList{"Speech-to-text", "Provider", "Dictation tone", "Translate to"}));
    // The key fields, by their provider, and the model fields, by their row's title.
    for (const char* name : {"ElevenLabs API key", "OpenAI API key", "STT model", "LLM model"}) {
        const std::optional<AccessibleNode> field = named(nodes, QString::fromLatin1(name));
        ASSERT_TRUE(field) << name;
        EXPECT_EQ(field->role, QStringLiteral("text")) << name;
    }
}

TEST_F(DashboardThroughTheAccessibilityBus, EachModelsButtonsNameTheirModel) {
    useModelsInEveryState();
    const QList<AccessibleNode> nodes = page(DashboardSection::settings);
    const QList<AccessibleNode> buttons = withRole(nodes, "push button");
    QStringList downloads;
    for (const AccessibleNode& button : buttons) {
        // The prefix would also catch a download button of an installed model or of the one in
        // progress, so the expected list shows that neither has one. Buttons that are not showing
        // are left out.
        if (button.showing && button.name.startsWith(QStringLiteral("Download"))) {
            downloads << button.name;
        }
    }
    EXPECT_EQ(downloads, (QStringList{"Download Base (Multilingual)", "Download Base (English)"}));
    EXPECT_TRUE(named(buttons, QStringLiteral("Remove Small (English)")));
    // The selectors are the options of one choice: the selected model's is checked.
    const QList<AccessibleNode> selectors = withRole(nodes, "radio button");
    for (const char* name : {"Select Small (Multilingual)", "Select Small (English)"}) {
        const std::optional<AccessibleNode> selector = named(selectors, QString::fromLatin1(name));
        ASSERT_TRUE(selector) << name;
        // One comparison covers both rounds: it expects checked for the multilingual model, whose
        // id is selected, and unchecked for the English one, although both are installed.
        EXPECT_EQ(selector->checked, selector->name == QStringLiteral("Select Small (Multilingual)")) << name;
    }
}

TEST_F(DashboardThroughTheAccessibilityBus, ShortcutRecordersAreButtonsThatStartRecordingWhenPressed) {
    const QList<AccessibleNode> buttons = withRole(page(DashboardSection::settings), "push button");
    for (const char* name : {"Push-to-talk key", "Magic Wand shortcut", "Hands-free shortcut"}) {
        const std::optional<AccessibleNode> recorder = named(buttons, QString::fromLatin1(name));
        ASSERT_TRUE(recorder) << name << " among " << names(buttons).join(", ").toStdString();
        EXPECT_TRUE(recorder->focusable) << name;
        EXPECT_TRUE(recorder->actions.contains(QStringLiteral("Press"))) << name;
    }
    auto* recorder =
        window_.page()->findChild<QWidget*>(QStringLiteral("comboRow"))->findChild<KeyRecorder*>();
    ASSERT_NE(recorder, nullptr);
    // Takes the widget itself in place of a path, because the same object is needed afterwards:
    // isRecording() tells whether the press really started a recording, which the reply from the
    // bus alone does not show.
    EXPECT_EQ(bus_.doAction(recorder, QStringLiteral("Press")).toStdString(), "");
    runUntil([&] { return recorder->isRecording(); });
}

}  // namespace
}  // namespace pelm
