/*
 * Drives the output and shortcut rows of the Settings page over a fake controller and checks both
 * what the widgets show and which controller calls they make. A test seeds the fake's stored
 * settings or bindings, builds the page with show(), acts on a picker, menu or recorder, and calls
 * settle() before it reads the recorded calls. Expected writes are compared as whole sets of
 * bindings. The last test swaps the fake recorders for real ones and feeds them X key events.
 */
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTest>

#include "app/design/SymbolIcon.h"
#include "app/recorder/KeyRecorder.h"
#include "app/settings/SettingsWidgets.h"
#include "app/settings/ShortcutsSection.h"
#include "settings/SettingsFixture.h"

namespace pelm::testing {
namespace {

class OutputShortcutsTest : public SettingsPageTest {
protected:
    // Starts from the fake's current settings and replaces three fields, so other stored values
    // survive. Called after show(), it stands for a change from the controller's side.
    void setSettings(EngineMode mode, DictationOutputMode output, bool cleanUp = true) {
        StoredEngineSettings settings = fake.engineSettings();
        settings.mode = mode;
        settings.outputMode = output;
        settings.byokLLMEnabled = cleanUp;
        fake.setEngineSettings(settings);
    }
    SegmentedPicker* picker(const char* name) const { return one<SegmentedPicker>(QString::fromUtf8(name)); }
    FakeRecorder* recorder(const char* row) const {
        return one(QString::fromUtf8(row))->findChild<FakeRecorder*>();
    }
    QString binding(const char* row) const {
        return one(QString::fromUtf8(row))->findChild<QLabel*>(QStringLiteral("shortcutText"))->text();
    }
    // Encodes the complete set of bindings, so an expectation also pins the fields a test did not
    // mean to change.
    static QString updateCall(const StoredBindings& bindings) {
        return QStringLiteral("updateBindings(") + QString::fromUtf8(encodeStoredBindings(bindings)) +
               QLatin1Char(')');
    }
};

// ---- Output ----

TEST_F(OutputShortcutsTest, OnDeviceKeepsAStoredTranslateSelectedButDisabled) {
    setSettings(EngineMode::local, DictationOutputMode::translate);
    show();
    // Option 1 is Translate. The stored choice stays checked although the option is disabled, so
    // the page shows what is stored instead of falling back to Type.
    EXPECT_EQ(picker("outputPicker")->checked(), 1);
    EXPECT_FALSE(picker("outputPicker")->option(1)->isEnabled());
    EXPECT_EQ(taggedSymbol(picker("outputPicker")->option(1)), QStringLiteral("globe"));
    ASSERT_NE(one(QStringLiteral("translateToRow")), nullptr);
    EXPECT_FALSE(one(QStringLiteral("translateTo"))->isEnabled());
    auto* notice = one<SymbolLabel>(QStringLiteral("outputNotice"));
    EXPECT_EQ(notice->text(), QStringLiteral("Translation needs Pelm Cloud or Your Keys mode."));
    EXPECT_EQ(notice->symbol(), QStringLiteral("info.circle"));
}

TEST_F(OutputShortcutsTest, TurningCleanUpOnInOwnKeysModeEnablesTranslateAtOnce) {
    setSettings(EngineMode::byok, DictationOutputMode::type, false);
    show();
    EXPECT_FALSE(picker("outputPicker")->option(1)->isEnabled());
    EXPECT_TRUE(visible(QStringLiteral("translateToRow")).isEmpty());
    // No settle() follows: the open page has to react while the controller's change is being
    // delivered, not on a later pass of the event loop.
    setSettings(EngineMode::byok, DictationOutputMode::type, true);
    EXPECT_TRUE(picker("outputPicker")->option(1)->isEnabled());
    EXPECT_EQ(one<SymbolLabel>(QStringLiteral("outputNotice"))->text(),
              QStringLiteral("Keep your dictation in the language you speak."));
    EXPECT_TRUE(one<SymbolLabel>(QStringLiteral("outputNotice"))->symbol().isEmpty());
}

TEST_F(OutputShortcutsTest, ARefusedTranslateShowsTheStoredModeAgain) {
    show();
    // Holding the call keeps the request unanswered, so the picker shows the clicked option first.
    // The stored mode is set to type before the answer comes, and the picker has to go back from 1
    // to 0.
    fake.holdCalls();
    picker("outputPicker")->option(1)->click();
    EXPECT_EQ(picker("outputPicker")->checked(), 1);
    setSettings(EngineMode::local, DictationOutputMode::type);  // translation went away meanwhile
    fake.releaseCalls();
    settle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("setOutputMode(translate)")});
    EXPECT_EQ(fake.engineSettings().outputMode, DictationOutputMode::type);
    EXPECT_EQ(picker("outputPicker")->checked(), 0);
}

TEST_F(OutputShortcutsTest, TheLanguageMenuListsEveryRowAndAChoicePassesIt) {
    setSettings(EngineMode::server, DictationOutputMode::translate);
    StoredEngineSettings settings = fake.engineSettings();
    // No menu row carries this code. The page falls back to German in both the menu and the notice
    // instead of leaving the menu without a choice.
    settings.translationLanguageCode = QStringLiteral("xx");
    fake.setEngineSettings(settings);
    show();
    auto* menu = one<QComboBox>(QStringLiteral("translateTo"));
    EXPECT_EQ(menu->count(), 47);
    EXPECT_EQ(menu->currentData().toString(), QStringLiteral("de"));
    EXPECT_EQ(
        one<SymbolLabel>(QStringLiteral("outputNotice"))->text(),
        QStringLiteral("Speak naturally in any language. Pelm will insert only the German translation."));
    const int french = menu->findData(QStringLiteral("fr"));
    // Qt emits activated() only for a user's choice, so the test sets the index and then emits the
    // signal itself. The single recorded call shows that setting the index alone saves nothing.
    menu->setCurrentIndex(french);
    emit menu->activated(french);
    settle();
    EXPECT_EQ(fake.calls(), QStringList{QStringLiteral("setTranslationLanguage(fr)")});
    EXPECT_EQ(menu->currentData().toString(), QStringLiteral("fr"));
}

// ---- Shortcuts ----

TEST_F(OutputShortcutsTest, CapturesChangeOnlyTheirOwnFields) {
    show();
    EXPECT_EQ(binding("pttRow"), QStringLiteral("Right Alt"));
    EXPECT_EQ(binding("comboRow"), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(recorder("pttRow")->mode, ShortcutCaptureMode::singleModifier);
    EXPECT_EQ(recorder("pttRow")->accessibleName(), QStringLiteral("Push-to-talk key"));
    EXPECT_EQ(recorder("comboRow")->accessibleName(), QStringLiteral("Hands-free shortcut"));
    EXPECT_EQ(recorder("wandRow")->mode, ShortcutCaptureMode::combo);

    // The three captures follow each other without settle(), so each write has to build on the one
    // before: the second call carries key 62 as well as the wand's fields, and the third carries
    // all the changes.
    StoredBindings expected = StoredBindings::defaults();
    recorder("pttRow")->capture(62, 0x40000);  // the Ctrl held with it does not count
    expected.pttKeycode = 62;
    recorder("wandRow")->capture(31, 0x120000);
    expected.wandKeycode = 31;
    expected.wandModifiers = 0x120000;
    recorder("comboRow")->capture(49, 0x80000);
    expected.comboKeycode = 49;
    expected.comboModifiers = 0x80000;
    settle();
    StoredBindings afterPtt = StoredBindings::defaults();
    afterPtt.pttKeycode = 62;
    StoredBindings afterWand = afterPtt;
    afterWand.wandKeycode = 31;
    afterWand.wandModifiers = 0x120000;
    EXPECT_EQ(fake.calls(), (QStringList{updateCall(afterPtt), updateCall(afterWand), updateCall(expected)}));
    EXPECT_EQ(binding("pttRow"), QStringLiteral("Right Ctrl"));
    EXPECT_EQ(binding("comboRow"), QStringLiteral("Alt+Space"));
}

TEST_F(OutputShortcutsTest, ACombinationWithoutModifiersIsIgnored) {
    show();
    // Key code 0 is a real key here: the same code with 0x40000 is accepted below. These two are
    // refused for want of a modifier, and Caps Lock's 0x10000 does not count as one although the
    // value is not zero.
    recorder("comboRow")->capture(0, 0);
    recorder("wandRow")->capture(0, 0x10000);  // Caps Lock on, nothing else held
    settle();
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(fake.bindings(), StoredBindings::defaults());
    EXPECT_NE(one(QStringLiteral("modifierHint")), nullptr);
    recorder("comboRow")->capture(0, 0x40000);
    settle();
    EXPECT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(visible(QStringLiteral("modifierHint")).isEmpty());
}

TEST_F(OutputShortcutsTest, TimingPickersSnapAndWriteOnlyWhenPicked) {
    StoredBindings stored;
    stored.pttMinHoldMs = 125;
    // 4000 has no option of its own. It lies midway between the 3 and 5 second options and shows
    // as index 1, the 3 second one. Showing a snapped value must not write it back.
    stored.handsFreeSilenceTimeoutMs = 4000;
    fake.setBindings(stored);
    show();
    EXPECT_EQ(picker("pttResponse")->checked(), 0);
    EXPECT_EQ(picker("silence")->checked(), 1);
    EXPECT_TRUE(fake.calls().isEmpty());
    picker("pttResponse")->option(2)->click();
    settle();
    picker("silence")->option(2)->click();
    settle();
    // Picking one timing leaves the other as stored: the first write still holds 4000, not the 3
    // seconds its picker displays.
    StoredBindings deliberate = stored;
    deliberate.pttMinHoldMs = 250;
    StoredBindings both = deliberate;
    both.handsFreeSilenceTimeoutMs = 5000;
    EXPECT_EQ(fake.calls(), (QStringList{updateCall(deliberate), updateCall(both)}));
}

TEST_F(OutputShortcutsTest, TheWandRowIsDisabledOnDeviceAndTheWarningFollowsTheController) {
    setSettings(EngineMode::local, DictationOutputMode::type);
    show();
    EXPECT_FALSE(one(QStringLiteral("wandRow"))->isEnabled());
    EXPECT_EQ(one<QLabel>(QStringLiteral("wandCaption"))->text(),
              QStringLiteral("Unavailable on-device. Switch to Cloud or BYOK to transform text."));
    EXPECT_TRUE(visible(QStringLiteral("conflictWarning")).isEmpty());
    fake.setHotkeyConflictWarning(QStringLiteral("Ctrl+Alt+D is taken by the desktop."));
    EXPECT_EQ(one<SymbolLabel>(QStringLiteral("conflictWarning"))->text(),
              QStringLiteral("Ctrl+Alt+D is taken by the desktop."));
    fake.setHotkeyConflictWarning(std::nullopt);
    EXPECT_TRUE(visible(QStringLiteral("conflictWarning")).isEmpty());
}

TEST_F(OutputShortcutsTest, TheSharedRecorderHandsItsCaptureToTheBindings) {
    fakeRecorders = false;
    show();
    // Sends a press as the X platform does: the X key code (evdev + 8) and the modifier state before it.
    const auto press = [this](const char* row, int qtKey, quint32 xKeycode, quint32 xState) {
        auto* recorder = one(QString::fromUtf8(row))->findChild<KeyRecorder*>();
        ASSERT_NE(recorder, nullptr) << row;
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording()) << row;
        QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier, xKeycode, 0, xState);
        // The event goes to the page, not to the recorder, so a recording in progress has to pick
        // up keys addressed to another widget. One press must end it.
        QApplication::sendEvent(page.get(), &event);
        EXPECT_FALSE(recorder->isRecording()) << row;
        settle();
    };

    // 65 is evdev code 57, Space, plus 8. It has to arrive as the stored key code 49, and the X
    // state 0x4 | 0x8 as 0x40000 | 0x80000 = 0xC0000.
    press("comboRow", Qt::Key_Space, 65, 0x4 | 0x8);  // Ctrl+Alt+Space
    StoredBindings expected = StoredBindings::defaults();
    expected.comboKeycode = 49;
    expected.comboModifiers = 0xC0000;
    EXPECT_EQ(fake.calls(), QStringList{updateCall(expected)});
    EXPECT_EQ(binding("comboRow"), QStringLiteral("Ctrl+Alt+Space"));

    fake.clearCalls();
    // 105 is evdev code 97, the right Ctrl, plus 8. The held modifier is not stored, and the
    // expected bindings still include the combination captured just before.
    press("pttRow", Qt::Key_Control, 105, 0x4);  // Right Ctrl, with the left one already held
    expected.pttKeycode = 62;
    EXPECT_EQ(fake.calls(), QStringList{updateCall(expected)});
    EXPECT_EQ(binding("pttRow"), QStringLiteral("Right Ctrl"));
}

}  // namespace
}  // namespace pelm::testing
