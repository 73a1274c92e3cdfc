/*
 * Drives the settings page through a fake that stands in for the stored engine settings, the
 * installed models, the downloads and the sign-in state. A test puts that state into the fake,
 * calls show(), clicks widgets found by object name and calls settle() before it looks at the
 * outcome. What a click did is read from two places: the commands the fake recorded, compared as
 * an ordered list, and what the cards and model rows display afterwards. The setters that arrange
 * the state leave no entry in that list, so a test can compare the whole of it.
 */
#include <QProgressBar>

#include "app/design/SymbolIcon.h"
#include "app/settings/TranscriptionSection.h"
#include "settings/SettingsFixture.h"

namespace pelm::testing {
namespace {

class TranscriptionSectionTest : public SettingsPageTest {
protected:
    // Reads the stored settings, changes two fields and writes them back, so the others survive.
    // The model is replaced too: a call that gives only the mode stores "base" as the choice.
    void setMode(EngineMode mode, QString model = QStringLiteral("base")) {
        StoredEngineSettings settings = fake.engineSettings();
        settings.mode = mode;
        settings.offlineModelId = std::move(model);
        fake.setEngineSettings(settings);
    }
    ModeCard* card(const char* mode) const {
        return one<ModeCard>(QStringLiteral("modeCard-") + QString::fromUtf8(mode));
    }
    QWidget* row(const QString& id) const { return one(QStringLiteral("modelRow-") + id); }
    // A property the row does not have reads as an empty string, so a wrong row state shows up as
    // a failed comparison.
    QString trailing(const QString& id) const { return row(id)->property("trailing").toString(); }
};

TEST_F(TranscriptionSectionTest, CardsFollowTheModeAndAClickSetsItEvenWhenAlreadySelected) {
    show();
    EXPECT_TRUE(card("server")->isSelected());
    EXPECT_FALSE(card("local")->isSelected());
    EXPECT_EQ(taggedSymbol(card("byok")), QStringLiteral("key.fill"));
    card("byok")->click();
    settle();
    EXPECT_TRUE(card("byok")->isSelected());
    card("byok")->click();
    settle();
    // Two equal entries are expected: a click on the card that is already selected is passed on
    // again and not swallowed as a change to nothing.
    EXPECT_EQ(fake.calls(), (QStringList{QStringLiteral("setMode(byok)"), QStringLiteral("setMode(byok)")}));
    EXPECT_EQ(page->findChild<QDialog*>(QStringLiteral("signInSheet")), nullptr);
}

TEST_F(TranscriptionSectionTest, ServerModeShowsOnlyTheCardsAndItsLine) {
    show();
    EXPECT_EQ(one<QLabel>(QStringLiteral("modeDescription"))->text(),
              QStringLiteral("Cloud speech-to-text with AI cleanup. Requires internet and sign-in."));
    EXPECT_TRUE(visible(QStringLiteral("localModels")).isEmpty());
    EXPECT_TRUE(visible(QStringLiteral("localSignIn")).isEmpty());
    EXPECT_TRUE(visible(QStringLiteral("modelRow-base")).isEmpty());
}

// "small.en" is the only installed model here, so it is the one that gets selected. The recorded
// list is ordered: the model has to be stored before the mode changes.
TEST_F(TranscriptionSectionTest, SignedOutOnDeviceClickOpensTheSheetThenSelectsThePreferredModelThenTheMode) {
    fake.setIsSignedIn(false);
    fake.setInstalledModelIds({QStringLiteral("small.en")});
    show();
    card("local")->click();
    settle();
    EXPECT_NE(page->findChild<QDialog*>(QStringLiteral("signInSheet")), nullptr);
    EXPECT_EQ(fake.calls(), (QStringList{QStringLiteral("selectOfflineModel(small.en)"),
                                         QStringLiteral("setMode(local)")}));
    // The mode changes although nobody signed in; the section then offers the sign-in in place of
    // the model list.
    EXPECT_NE(one(QStringLiteral("localSignIn")), nullptr);
    EXPECT_TRUE(visible(QStringLiteral("localModels")).isEmpty());
    // Dismiss the first sheet before using the section's own button: the lookup below goes by
    // object name and would also match a sheet still open from the click on the card.
    page->findChild<QDialog*>(QStringLiteral("signInSheet"))->reject();
    settle();
    click(QStringLiteral("localSignInButton"));
    EXPECT_NE(page->findChild<QDialog*>(QStringLiteral("signInSheet")), nullptr);
}

// The parts rank as progress, then download for a model that is not installed, then selected, then
// installed. The row {true, true, 0.5} meets three of the conditions and still shows "progress";
// {false, true} shows "download" although the model is the stored choice.
TEST_F(TranscriptionSectionTest, ModelRowsShowTheFirstTrailingPartThatApplies) {
    struct Case {
        bool installed;
        bool selected;
        std::optional<double> progress;
        const char* trailing;
    };
    const Case cases[] = {
        {false, false, std::nullopt, "download"},
        {false, true, std::nullopt, "download"},
        {true, false, std::nullopt, "installed"},
        {true, true, std::nullopt, "selected"},
        {true, true, 0.5, "progress"},
        {false, false, 0.25, "progress"},
    };
    setMode(EngineMode::local, QStringLiteral("base"));
    show();
    ASSERT_EQ(offeredModels().size(), 5u);
    EXPECT_EQ(
        row(QStringLiteral("large-v3-turbo"))->findChild<QLabel*>(QStringLiteral("modelDetail"))->text(),
        QStringLiteral("Multilingual · 1.5 GB"));
    // One page lives through the whole table, so the rows must follow later changes of the fake
    // and not just the state at show().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trailing);
        const QString id = QStringLiteral("small");
        // Storing "base" is how a case makes "small" unselected, since there is one stored choice
        // at a time.
        setMode(EngineMode::local, c.selected ? id : QStringLiteral("base"));
        fake.setInstalledModelIds(c.installed ? std::set<QString>{id} : std::set<QString>{});
        std::map<QString, double> progress;
        if (c.progress) {
            progress[id] = *c.progress;
        }
        // Set even when the map is empty, so that a download from an earlier case cannot linger
        // and hide the part under test.
        fake.setDownloadProgress(progress);
        EXPECT_EQ(trailing(id), QString::fromUtf8(c.trailing));
        // The selector follows the stored choice alone, installed or not.
        EXPECT_EQ(taggedSymbol(row(id)->findChild<QWidget*>(QStringLiteral("modelSelector"))),
                  c.selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"));
        // The bar counts in thousandths: 0.5 gives 500 and 0.25 gives 250. Both products are
        // exact, so the cast cuts nothing off.
        if (c.progress) {
            EXPECT_EQ(row(id)->findChild<QProgressBar*>(QStringLiteral("progress"))->value(),
                      static_cast<int>(*c.progress * 1000));
        }
    }
}

TEST_F(TranscriptionSectionTest, SelectorActsOnlyOnInstalledModelsAndDownloadRunsWithProgress) {
    setMode(EngineMode::local, QStringLiteral("base"));
    fake.setInstalledModelIds({QStringLiteral("base"), QStringLiteral("small")});
    show();
    // "small.en" is not among the installed models, so its selector must send no command at all.
    row(QStringLiteral("small.en"))->findChild<QAbstractButton*>(QStringLiteral("modelSelector"))->click();
    settle();
    EXPECT_TRUE(fake.calls().isEmpty());
    row(QStringLiteral("small"))->findChild<QAbstractButton*>(QStringLiteral("modelSelector"))->click();
    settle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("selectOfflineModel(small)")});
    // Selecting one model takes the mark from the other: "base" falls back from "selected" to
    // "installed".
    EXPECT_EQ(trailing(QStringLiteral("small")), QStringLiteral("selected"));
    EXPECT_EQ(trailing(QStringLiteral("base")), QStringLiteral("installed"));

    // Holds the download open so that its running state can be observed; releaseCalls() lets it
    // finish. Without the hold it could be over before the row is read.
    fake.holdCalls();
    row(QStringLiteral("small.en"))->findChild<QAbstractButton*>(QStringLiteral("download"))->click();
    settle();
    EXPECT_EQ(trailing(QStringLiteral("small.en")), QStringLiteral("progress"));
    fake.releaseCalls();
    settle();
    // A finished download installs the model without selecting it.
    EXPECT_EQ(trailing(QStringLiteral("small.en")), QStringLiteral("installed"));
    EXPECT_EQ(fake.engineSettings().offlineModelId, QStringLiteral("small"));
}

TEST_F(TranscriptionSectionTest, TrashAsksToRemoveThatModelByName) {
    setMode(EngineMode::local, QStringLiteral("base"));
    fake.setInstalledModelIds({QStringLiteral("base"), QStringLiteral("large-v3-turbo")});
    show();
    auto* remove =
        row(QStringLiteral("large-v3-turbo"))->findChild<QAbstractButton*>(QStringLiteral("modelRemove"));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove Large v3 Turbo"));
    // Icon-only buttons carry their names for assistive technology, with the variant that tells rows of
    // one size apart.
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove Large v3 Turbo (Multilingual)"));
    EXPECT_EQ(
        row(QStringLiteral("base"))->findChild<QWidget*>(QStringLiteral("modelSelector"))->accessibleName(),
        QStringLiteral("Select Base (Multilingual)"));
    // The click alone only asks. The deletion is recorded after the dialog is accepted, and the
    // row then offers the download again because the model is no longer installed.
    remove->click();
    ASSERT_NE(openDialog(), nullptr);
    EXPECT_EQ(openDialog()->text(), QStringLiteral("Remove Large v3 Turbo?"));
    answerDialog(true);
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("deleteModel(large-v3-turbo)")});
    EXPECT_EQ(trailing(QStringLiteral("large-v3-turbo")), QStringLiteral("download"));
}

}  // namespace
}  // namespace pelm::testing
