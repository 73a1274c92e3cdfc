/*
 * Checks the part of the Settings page where users enter their own speech and language-model keys:
 * the key rows with Save and Test, the provider and model choices, the clean-up switch and the
 * signed-out prompt. The fixture stores own-keys mode in the fake controller before show() builds
 * the page; tests then type, paste or click and call settle() before reading the fake's call list.
 * Where timing matters, holdCalls() leaves requests unanswered so that the page can be checked,
 * switched to another provider or deleted in between, and releaseCalls() lets the answers in.
 */
#include <functional>
#include <optional>

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include "app/settings/KeyRow.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/LogCapture.h"

namespace pelm::testing {
namespace {

// Types `text` as key presses, as a user does (so the field reports user edits).
void typeInto(QWidget* field, const QString& text) {
    field->setFocus();
    // Each character is its own event, so "abc" makes three edits; the model-field test counts on
    // one save per character. Text with line breaks or tabs is pasted in these tests instead,
    // because a line edit does not insert control characters from key presses.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
}

class OwnKeySectionTest : public SettingsPageTest {
protected:
    // Runs the base fixture first, then stores default settings with only the mode changed. A test
    // that needs a stored key sets it on the fake afterwards.
    void SetUp() override {
        SettingsPageTest::SetUp();
        StoredEngineSettings settings;
        settings.mode = EngineMode::byok;
        fake.setEngineSettings(settings);
    }
    // Both key rows use the same child names, such as keyField and keyTest, so the helpers below
    // search within one named row rather than the whole page.
    QWidget* keyRow(const char* name) const { return one(QString::fromUtf8(name)); }
    QLineEdit* keyField(const char* row) const {
        return keyRow(row)->findChild<QLineEdit*>(QStringLiteral("keyField"));
    }
    QAbstractButton* keyButton(const char* row, const char* button) const {
        return keyRow(row)->findChild<QAbstractButton*>(QString::fromUtf8(button));
    }
    SymbolLabel* keyStatus(const char* row) const {
        return keyRow(row)->findChild<SymbolLabel*>(QStringLiteral("keyStatus"));
    }
    // Imitates a user's choice: setCurrentIndex() alone does not make Qt emit activated(), so the
    // signal is emitted by hand. It settles before returning, so callers can check the result at
    // once.
    void choose(const char* combo, int index) {
        auto* box = one<QComboBox>(QString::fromUtf8(combo));
        box->setCurrentIndex(index);
        emit box->activated(index);
        settle();
    }
};

TEST_F(OwnKeySectionTest, SignedOutShowsOnlyThePromptWhoseButtonOpensTheSheet) {
    fake.setIsSignedIn(false);
    show();
    EXPECT_TRUE(visible(QStringLiteral("ownKeysSettings")).isEmpty());
    click(QStringLiteral("ownKeysSignInButton"));
    EXPECT_NE(page->findChild<QDialog*>(QStringLiteral("signInSheet")), nullptr);
    // Closing the sheet signs nobody in. The settings appear when the fake reports the new state,
    // and they do so without settle().
    page->findChild<QDialog*>(QStringLiteral("signInSheet"))->reject();
    fake.setIsSignedIn(true);
    EXPECT_NE(one(QStringLiteral("ownKeysSettings")), nullptr);
    EXPECT_TRUE(visible(QStringLiteral("ownKeysSignIn")).isEmpty());
}

TEST_F(OwnKeySectionTest, SaveAndTestAreEnabledByTheStoredKeyAndTheTypedText) {
    // Save needs text in the field; Test needs either text or a stored key. Blanks count as text,
    // since saving them is how a stored key is deleted, so two spaces with no stored key enable
    // both buttons.
    struct Case {
        bool hasKey;
        const char* typed;
        bool save;
        bool test;
    };
    show();
    for (const Case& c : {Case{false, "", false, false},
                          {false, "k", true, true},
                          {true, "", false, true},
                          {true, "k", true, true},
                          {false, "  ", true, true}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.hasKey ? " stored" : " none"));
        fake.setBYOKHasSTTKey(c.hasKey);
        keyField("sttKeyRow")->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(keyButton("sttKeyRow", "keySave")->isEnabled(), c.save);
        EXPECT_EQ(keyButton("sttKeyRow", "keyTest")->isEnabled(), c.test);
        EXPECT_EQ(keyField("sttKeyRow")->placeholderText(),
                  c.hasKey ? QStringLiteral("•••••••• (saved)") : QStringLiteral("ElevenLabs API key"));
    }
}

TEST_F(OwnKeySectionTest, SaveStoresClearsTheFieldAndABlankSaveDeletes) {
    show();
    typeInto(keyField("sttKeyRow"), QStringLiteral("sk-one"));
    keyButton("sttKeyRow", "keySave")->click();
    settle();
    EXPECT_TRUE(keyField("sttKeyRow")->text().isEmpty());
    EXPECT_TRUE(fake.byokHasSTTKey());
    EXPECT_EQ(keyField("sttKeyRow")->placeholderText(), QStringLiteral("•••••••• (saved)"));
    // The three blanks reach the controller untrimmed, as the call list shows; it is the
    // controller side that takes them as a deletion.
    typeInto(keyField("sttKeyRow"), QStringLiteral("   "));
    keyButton("sttKeyRow", "keySave")->click();
    settle();
    EXPECT_FALSE(fake.byokHasSTTKey());
    EXPECT_EQ(fake.calls(),
              (QStringList{QStringLiteral("setBYOKSTTKey(sk-one)"), QStringLiteral("setBYOKSTTKey(   )")}));
    EXPECT_FALSE(keyButton("sttKeyRow", "keySave")->isEnabled());
}

// Keys pasted into a field that cannot be keys: the user is told why, with Save and with Test, and
// nothing is tested, nor cut to the field's length and stored.
TEST_F(OwnKeySectionTest, APastedKeyThatCannotBeStoredSaysWhy) {
    const QString lineBreak = QStringLiteral("sk-ab\ncd");
    const QString tooLong(KeyRow::kLongestKey + 100, QLatin1Char('k'));
    const QString controlCharacters = QStringLiteral("The key contains control characters");
    // The limit is written out as 32767 here, while the pasted text is measured from kLongestKey,
    // so the two have to agree. The digits are grouped as the locale does it.
    const QString tooLongText =
        QStringLiteral("The key is longer than %1 characters").arg(QLocale().toString(32767));
    // The two refusals happen at different places. A key with a line break is handed to the
    // controller, which does not store it, and the field is emptied; an overlong one is stopped
    // before any call and stays in the field, where it can be shortened.
    const QStringList stored{QStringLiteral("setBYOKSTTKey(") + lineBreak + QStringLiteral(")")};
    const struct {
        const char* name;
        const char* button;
        QString pasted;
        QStringList calls;
        QString status;
        bool keptInTheField;
    } cases[] = {
        {"line break, Save", "keySave", lineBreak, stored, controlCharacters, false},
        {"line break, Test", "keyTest", lineBreak, stored, controlCharacters, false},
        {"too long, Save", "keySave", tooLong, {}, tooLongText, true},
        {"too long, Test", "keyTest", tooLong, {}, tooLongText, true},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearCalls();
        QLineEdit* field = keyField("sttKeyRow");
        // Empties the field first, since the overlong text of an earlier case would still be
        // there.
        field->setText(QString());
        field->setFocus();
        QGuiApplication::clipboard()->setText(c.pasted);
        field->paste();
        keyButton("sttKeyRow", c.button)->click();
        settle();
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_FALSE(fake.byokHasSTTKey());
        EXPECT_EQ(!field->text().isEmpty(), c.keptInTheField);
        ASSERT_TRUE(keyStatus("sttKeyRow")->isVisible());
        EXPECT_EQ(keyStatus("sttKeyRow")->text(), c.status);
        EXPECT_EQ(keyStatus("sttKeyRow")->symbol(), QStringLiteral("xmark.circle.fill"));
        EXPECT_FALSE(static_cast<KeyRow*>(keyRow("sttKeyRow"))->testing());
    }
}

// The status line speaks of the text in the field after every edit, whatever an earlier Save or Test
// left there: each step's edit, then what the line shows (nothing when the text can be saved).
TEST_F(OwnKeySectionTest, EachEditOfTheFieldReplacesTheStatusWithWhatIsWrongWithTheText) {
    const QString tooLong =
        QStringLiteral("The key is longer than %1 characters").arg(QLocale().toString(KeyRow::kLongestKey));
    const QString controlCharacters = QStringLiteral("The key contains control characters");
    // The step actions capture this pointer by reference and it is set after show(), so none of
    // them may run before then.
    QLineEdit* field = nullptr;
    const auto paste = [&](const QString& text) {
        // Copies text into the returned action, which runs after the reference parameter is gone.
        return [&, text] {
            QGuiApplication::clipboard()->setText(text);
            field->paste();
        };
    };
    const auto press = [&](const char* button) {
        return [&, button] {
            keyButton("sttKeyRow", button)->click();
            settle();
        };
    };
    // The steps run in order on the same field, each starting from the text the previous one left.
    // The overlong steps test the exact limit: kLongestKey + 1 characters give the message, one
    // backspace brings the text to kLongestKey and clears it, and one more character brings it
    // back.
    const struct {
        const char* name;
        std::function<void()> edit;
        std::optional<QString> status;
    } steps[] = {
        {"a key with a line break pasted", paste(QStringLiteral("sk-ab\ncd")), controlCharacters},
        {"saved: the store refuses it", press("keySave"), controlCharacters},
        {"an overlong key pasted", paste(QString(KeyRow::kLongestKey + 1, QLatin1Char('k'))), tooLong},
        {"one character removed", [&] { field->backspace(); }, std::nullopt},
        {"one typed again", [&] { typeInto(field, QStringLiteral("k")); }, tooLong},
        {"saved: refused, and kept in the field", press("keySave"), tooLong},
        {"replaced by a good key", [&] { field->setText(QStringLiteral("sk-good")); }, std::nullopt},
        {"tested: the connection works", press("keyTest"), QStringLiteral("Connection works")},
        {"a new key typed", [&] { typeInto(field, QStringLiteral("sk-new")); }, std::nullopt},
        {"a tab pasted inside it", paste(QStringLiteral("\tx")), controlCharacters},
        {"emptied", [&] { field->clear(); }, std::nullopt},
    };
    show();
    field = keyField("sttKeyRow");
    field->setFocus();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        EXPECT_EQ(keyStatus("sttKeyRow")->isVisible(), step.status.has_value());
        if (step.status) {
            EXPECT_EQ(keyStatus("sttKeyRow")->text(), *step.status);
        }
    }
}

TEST_F(OwnKeySectionTest, TestStoresATypedKeyFirstThenShowsTheVerdict) {
    show();
    // With the calls held, the state during a test can be seen: the field is already empty, the
    // button is disabled against a second test and the spinner shows.
    fake.holdCalls();
    typeInto(keyField("llmKeyRow"), QStringLiteral("sk-llm"));
    keyButton("llmKeyRow", "keyTest")->click();
    settle();
    EXPECT_TRUE(keyField("llmKeyRow")->text().isEmpty());
    EXPECT_FALSE(keyButton("llmKeyRow", "keyTest")->isEnabled());
    EXPECT_TRUE(keyRow("llmKeyRow")->findChild<QWidget*>(QStringLiteral("keyTestSpinner"))->isVisible());
    fake.releaseCalls();
    settle();
    // validateBYOKLLMKey() is given no key, so the typed one has to be stored before it runs. That
    // is why the order of the two calls matters.
    EXPECT_EQ(fake.calls(),
              (QStringList{QStringLiteral("setBYOKLLMKey(sk-llm)"), QStringLiteral("validateBYOKLLMKey()")}));
    ASSERT_TRUE(keyStatus("llmKeyRow")->isVisible());
    EXPECT_EQ(keyStatus("llmKeyRow")->text(), QStringLiteral("Connection works"));
    EXPECT_EQ(keyStatus("llmKeyRow")->symbol(), QStringLiteral("checkmark.circle.fill"));

    // A blank test deletes the stored key, then reports the validator's message in red.
    fake.clearCalls();
    fake.setValidateLLMResult(BYOKValidator::Result::invalid(QStringLiteral("Enter a key")));
    typeInto(keyField("llmKeyRow"), QStringLiteral(" "));
    keyButton("llmKeyRow", "keyTest")->click();
    settle();
    EXPECT_EQ(fake.calls(),
              (QStringList{QStringLiteral("setBYOKLLMKey( )"), QStringLiteral("validateBYOKLLMKey()")}));
    EXPECT_FALSE(fake.byokHasLLMKey());
    EXPECT_EQ(keyStatus("llmKeyRow")->text(), QStringLiteral("Enter a key"));
    EXPECT_EQ(keyStatus("llmKeyRow")->symbol(), QStringLiteral("xmark.circle.fill"));
    // With nothing stored and nothing typed there is nothing to test.
    EXPECT_FALSE(keyButton("llmKeyRow", "keyTest")->isEnabled());
}

TEST_F(OwnKeySectionTest, AProviderSwitchSetsItsDefaultModelAndClearsTheStatus) {
    fake.setBYOKHasSTTKey(true);
    show();
    // The field is empty here, so this tests the stored key and leaves a verdict for the provider
    // switch to clear.
    keyButton("sttKeyRow", "keyTest")->click();
    settle();
    ASSERT_TRUE(keyStatus("sttKeyRow")->isVisible());
    choose("sttProvider", 1);
    EXPECT_FALSE(keyStatus("sttKeyRow")->isVisible());
    EXPECT_EQ(one<QLineEdit>(QStringLiteral("sttModel"))->text(), QStringLiteral("nova-3"));
    EXPECT_EQ(one<QLabel>(QStringLiteral("sttHint"))->text(),
              QStringLiteral("Create a Deepgram key with Usage permission. Recommended model: nova-3."));
    EXPECT_EQ(one(QStringLiteral("sttKeyLink"))->property("url").toUrl(),
              setupURL(BYOKSTTProvider::deepgram));
    choose("llmProvider", 1);
    EXPECT_EQ(one<QLineEdit>(QStringLiteral("llmModel"))->text(), QStringLiteral("claude-sonnet-4-20250514"));
    EXPECT_EQ(one<QLabel>(QStringLiteral("llmHint"))->text(),
              QStringLiteral("The key must be allowed to use the selected model: claude-sonnet-4-20250514."));
    EXPECT_EQ(keyField("llmKeyRow")->placeholderText(), QStringLiteral("Anthropic API key"));
}

TEST_F(OwnKeySectionTest, AVerdictThatArrivesAfterAProviderSwitchIsDropped) {
    fake.setBYOKHasSTTKey(true);
    fake.setValidateSTTResult(
        BYOKValidator::Result::invalid(QStringLiteral("ElevenLabs rejected the key (401)")));
    show();
    fake.holdCalls();
    keyButton("sttKeyRow", "keyTest")->click();
    // The verdict belongs to the provider that was current when the test began, so it must not
    // appear beside the newly chosen one. The row still has to end its test, or the button would
    // stay disabled.
    choose("sttProvider", 2);
    fake.releaseCalls();
    settle();
    EXPECT_FALSE(keyStatus("sttKeyRow")->isVisible());
    EXPECT_FALSE(static_cast<KeyRow*>(keyRow("sttKeyRow"))->testing());
    EXPECT_TRUE(keyButton("sttKeyRow", "keyTest")->isEnabled());
}

TEST_F(OwnKeySectionTest, CleanUpOffHidesTheLanguageModelRowsAndClearsItsStatus) {
    fake.setBYOKHasLLMKey(true);
    show();
    keyButton("llmKeyRow", "keyTest")->click();
    settle();
    ASSERT_TRUE(keyStatus("llmKeyRow")->isVisible());
    click(QStringLiteral("cleanupToggle"));
    EXPECT_EQ(fake.calls().last(), QStringLiteral("setBYOKLLMEnabled(false)"));
    EXPECT_TRUE(visible(QStringLiteral("llmSettings")).isEmpty());
    EXPECT_TRUE(visible(QStringLiteral("tone")).isEmpty());
    EXPECT_EQ(
        one<QLabel>(QStringLiteral("cleanupCaption"))->text(),
        QStringLiteral(
            "Off — the raw transcript is inserted as-is. No LLM key needed. Magic Wand is unavailable."));
    // A widget inside a hidden parent is never visible, so the status is checked once the rows are
    // shown again. Only then does a hidden line mean that it was cleared.
    click(QStringLiteral("cleanupToggle"));
    EXPECT_FALSE(keyStatus("llmKeyRow")->isVisible());
    choose("tone", 2);
    EXPECT_EQ(fake.calls().last(), QStringLiteral("setBYOKDictationMode(NOTES)"));
}

TEST_F(OwnKeySectionTest, ModelFieldsSaveOncePerKeystrokeWithoutAnEchoRewritingTheField) {
    show();
    auto* field = one<QLineEdit>(QStringLiteral("sttModel"));
    field->setText(QString());  // a change like any other: it saves the empty text
    settle();
    fake.clearCalls();
    // Keeps the three saves unanswered until all of "abc" is typed, so the answers for "a" and
    // "ab" come back when the field is already ahead of them.
    fake.holdCalls();
    typeInto(field, QStringLiteral("abc"));
    // Each save lands while later ones are still on their way: the field keeps what was typed.
    QStringList shownWhileLanding;
    // Records the field at each answer. A page that wrote the echoed model back would show "a" or
    // "ab" here instead of "abc" three times.
    QObject::connect(&fake, &UiController::engineSettingsChanged, field,
                     [&] { shownWhileLanding.append(field->text()); });
    fake.releaseCalls();
    settle();
    EXPECT_EQ(shownWhileLanding, QStringList(3, QStringLiteral("abc")));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_EQ(fake.calls(),
              (QStringList{QStringLiteral("setBYOKSTTModel(a)"), QStringLiteral("setBYOKSTTModel(ab)"),
                           QStringLiteral("setBYOKSTTModel(abc)")}));
    EXPECT_EQ(fake.engineSettings().byokSTTModel, QStringLiteral("abc"));
    // Typing in the middle keeps the cursor there, and the echo saves nothing more.
    fake.clearCalls();
    // Setting a line edit's text moves its cursor to the end. After X goes in at position 1 the
    // cursor belongs at 2; a rewrite by the echo would leave it at 4.
    field->setCursorPosition(1);
    typeInto(field, QStringLiteral("X"));
    settle();
    EXPECT_EQ(field->text(), QStringLiteral("aXbc"));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("setBYOKSTTModel(aXbc)")});
}

TEST_F(OwnKeySectionTest, DeletingThePageDuringATestIsSafe) {
    show();
    fake.holdCalls();
    typeInto(keyField("sttKeyRow"), QStringLiteral("sk-held"));
    keyButton("sttKeyRow", "keyTest")->click();
    // Destroys the page while its save is unanswered, so the answer comes back with no row left to
    // receive it. The second release below gives a follow-up call its turn. The key must still end
    // up stored, although the page that sent it is gone.
    page.reset();
    fake.releaseCalls();
    settle();
    fake.releaseCalls();
    settle();
    EXPECT_TRUE(fake.byokHasSTTKey());
}

TEST_F(OwnKeySectionTest, ASavedKeyReachesNoLogNoSettingsFileAndNoUndoHistory) {
    const QString secret = QStringLiteral("sk-live-9f8e7d6c5b4a");
    LogCapture log;
    show();
    defaults().setInteger(UserDefaults::onboardingProgressStep, 0);  // the page's settings file exists
    typeInto(keyField("sttKeyRow"), secret);
    keyButton("sttKeyRow", "keySave")->click();
    typeInto(keyField("llmKeyRow"), secret);
    keyButton("llmKeyRow", "keyTest")->click();
    settle();
    for (const char* row : {"sttKeyRow", "llmKeyRow"}) {
        EXPECT_TRUE(keyField(row)->text().isEmpty());
        EXPECT_FALSE(keyField(row)->isUndoAvailable());
        // A line edit can keep removed text in its undo history, so an empty field is not enough:
        // undo must be unavailable, and calling it must not bring the key back.
        keyField(row)->undo();
        EXPECT_TRUE(keyField(row)->text().isEmpty());
    }
    EXPECT_FALSE(log.anyContains(secret));
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(secret.toUtf8()));
}

}  // namespace
}  // namespace pelm::testing
