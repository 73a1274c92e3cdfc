// The Settings page on the session's desktop, driven as a screen reader drives it: the AT-SPI action of
// a toggle or a picker's option, called over the accessibility bus on the object Qt's bridge exports for
// it. The action toggles the box without a click; the setting must change all the same. A model's selector
// picked by the pointer, Space or that action: every change of its check a screen reader hears is one the
// settings keep. A key's Save and Test pressed with Space: the keyboard stays with the key's field, and
// the answer is heard there.

#include <chrono>
#include <optional>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"
#include "platform/linux/X11DesktopWindows.h"
#include "settings/SettingsFixture.h"
#include "support/AccessibilityBus.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"
#include "support/OwnWindow.h"
#include "support/QtPrinting.h"
#include "support/SpokenNotifications.h"

namespace pelm::testing {
namespace {

// The page over the fake controller, and the bus a screen reader would use.
class SettingsThroughTheAccessibilityBus : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    }

    AccessibilityBus bus;
};

struct ToggleCase {
    const char* name;
    const char* expectedCall;
};

class SettingsToggledByAScreenReader : public SettingsThroughTheAccessibilityBus,
                                       public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(SettingsToggledByAScreenReader, TheToggleActionChangesTheSetting) {
    StoredEngineSettings settings = fake.engineSettings();
    settings.mode = EngineMode::byok;
    fake.setEngineSettings(settings);
    fake.setBYOKHasSTTKey(true);
    fake.setBYOKHasLLMKey(true);
    show();
    auto* toggle = one<QCheckBox>(QString::fromLatin1(GetParam().name));
    ASSERT_NE(toggle, nullptr);
    const bool before = toggle->isChecked();

    EXPECT_EQ(bus.doAction(toggle, QStringLiteral("Toggle")).toStdString(), "");
    settle();
    // One call, and the controller's answer sets the box again without a second one.
    EXPECT_EQ(fake.calls(), QStringList{QString::fromLatin1(GetParam().expectedCall)});
    EXPECT_EQ(toggle->isChecked(), !before);
}

INSTANTIATE_TEST_SUITE_P(Toggles, SettingsToggledByAScreenReader,
                         ::testing::Values(ToggleCase{"cleanupToggle", "setBYOKLLMEnabled(false)"},
                                           ToggleCase{"saveAudioToggle", "setSaveAudioRecordings(false)"}),
                         [](const auto& info) { return std::string(info.param.name); });

using SettingsPickedByAScreenReader = SettingsThroughTheAccessibilityBus;

TEST_F(SettingsPickedByAScreenReader, APickersToggleActionChoosesThatOption) {
    show();
    auto* picker = one<SegmentedPicker>(QStringLiteral("silence"));
    ASSERT_NE(picker, nullptr);
    const int other = picker->checked() == 0 ? 1 : 0;

    EXPECT_EQ(bus.doAction(picker->option(other), QStringLiteral("Toggle")).toStdString(), "");
    settle();
    EXPECT_EQ(picker->checked(), other);
    EXPECT_EQ(fake.bindings().handsFreeSilenceTimeoutMs,
              silenceOptions()[static_cast<std::size_t>(other)].value);
}

TEST_F(SettingsPickedByAScreenReader, TheAutomaticUpdateCheckFollowsTheToggleAction) {
    show();
    auto* toggle = one<QCheckBox>(QStringLiteral("autoCheckToggle"));
    ASSERT_NE(toggle, nullptr);
    const bool before = updater.automaticallyChecksForUpdates();

    EXPECT_EQ(bus.doAction(toggle, QStringLiteral("Toggle")).toStdString(), "");
    settle();
    EXPECT_EQ(updater.automaticallyChecksForUpdates(), !before);
}

// ---- Choices ----

// The radio buttons below the group named `group` in `nodes`, none when there is no such group.
QList<AccessibleNode> radioButtonsOf(AccessibilityBus& bus, const QList<AccessibleNode>& nodes,
                                     const QString& group) {
    QList<AccessibleNode> radios;
    for (const AccessibleNode& node : nodes) {
        if (node.role == QStringLiteral("panel") && node.name == group) {
            for (const AccessibleNode& below : bus.tree(node.path)) {
                if (below.role == QStringLiteral("radio button")) {
                    radios << below;
                }
            }
        }
    }
    return radios;
}

QString checkedNames(const QList<AccessibleNode>& radios) {
    QStringList names;
    for (const AccessibleNode& radio : radios) {
        if (radio.checked) {
            names << radio.name;
        }
    }
    return names.join(QStringLiteral(", "));
}

TEST_F(SettingsPickedByAScreenReader, EachChoiceIsARadioButtonInAGroupNamedByItsRowAndSaysWhichIsChosen) {
    StoredEngineSettings settings = fake.engineSettings();
    settings.mode = EngineMode::local;
    settings.offlineModelId = QStringLiteral("small");
    fake.setEngineSettings(settings);
    fake.setInstalledModelIds({QStringLiteral("small"), QStringLiteral("base")});
    show();
    const auto pickedText = [this](const char* picker) {
        const auto* found = one<SegmentedPicker>(QString::fromLatin1(picker));
        return found->option(found->checked())->text();
    };
    const struct {
        QString group;
        QStringList options;
        QString chosen;
    } choices[] = {
        {"Transcription", {"Pelm Cloud", "On-device", "Your keys"}, "On-device"},
        {"On-device models",
         {"Select Base (Multilingual)", "Select Base (English)", "Select Small (Multilingual)",
          "Select Small (English)", "Select Large v3 Turbo (Multilingual)"},
         "Select Small (Multilingual)"},
        {"Push-to-talk response", {"Quick", "Balanced", "Deliberate"}, pickedText("pttResponse")},
        {"Stop after silence", {"2 seconds", "3 seconds", "5 seconds"}, pickedText("silence")},
        {"Dictation output", {"Type", "Translate"}, "Type"},
    };
    const QList<AccessibleNode> nodes = bus.tree(AccessibilityBus::pathOf(page.get()));
    for (const auto& choice : choices) {
        const QList<AccessibleNode> radios = radioButtonsOf(bus, nodes, choice.group);
        QStringList names;
        for (const AccessibleNode& radio : radios) {
            names << radio.name;
        }
        EXPECT_EQ(names, choice.options) << choice.group.toStdString();
        EXPECT_EQ(checkedNames(radios), choice.chosen) << choice.group.toStdString();
    }

    // The check follows the controller's answer to a screen reader's choice.
    const QList<AccessibleNode> cards = radioButtonsOf(bus, nodes, QStringLiteral("Transcription"));
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(bus.doAction(cards[2].path, QStringLiteral("Toggle")).toStdString(), "");
    settle();
    EXPECT_EQ(fake.engineSettings().mode, EngineMode::byok);
    EXPECT_FALSE(bus.node(cards[1].path).checked);
    EXPECT_TRUE(bus.node(cards[2].path).checked);
}

// ---- Choices a screen reader hears ----

// How a user picks an on-device model: the pointer on its selector, Space on it, or a screen reader's action.
enum class Pick { click, space, action };

void PrintTo(Pick pick, std::ostream* out) {
    *out << (pick == Pick::click ? "click" : pick == Pick::space ? "Space" : "action");
}

// Mode "local" with Small (Multilingual) selected, Small and Base (Multilingual) installed, on the desktop
// with the keyboard and the pointer, each change of a selector's check heard as a screen reader hears it.
class ModelsPickedOnTheDesktop : public SettingsThroughTheAccessibilityBus,
                                 public ::testing::WithParamInterface<Pick> {
protected:
    void SetUp() override {
        SettingsThroughTheAccessibilityBus::SetUp();
        ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
        StoredEngineSettings settings = fake.engineSettings();
        settings.mode = EngineMode::local;
        settings.offlineModelId = QStringLiteral("small");
        fake.setEngineSettings(settings);
        fake.setInstalledModelIds({QStringLiteral("small"), QStringLiteral("base")});
        show().move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        activateOwnWindow(*page, windows);
        ASSERT_TRUE(page->isActiveWindow());
        page->findChild<QScrollArea*>()->ensureWidgetVisible(selector("large-v3-turbo"));
        // The focus moving between two selectors is heard as their "focused" state changing.
        changes.emplace(bus, [this] {
            QAbstractButton* next = selector("base")->hasFocus() ? selector("small") : selector("base");
            next->setFocus(Qt::OtherFocusReason);
        });
        settle();
        changes->clear();
        fake.clearCalls();
    }

    QAbstractButton* selector(const char* model) const {
        auto* row = find(QStringLiteral("modelRow-") + QString::fromLatin1(model));
        return row != nullptr ? row->findChild<QAbstractButton*>(QStringLiteral("modelSelector")) : nullptr;
    }

    void pick(QAbstractButton* selector) {
        switch (GetParam()) {
            case Pick::click: {
                const QPoint centre = selector->mapToGlobal(selector->rect().center());
                keyboard.click(centre.x(), centre.y());
                break;
            }
            case Pick::space:
                selector->setFocus(Qt::TabFocusReason);
                runUntil([&] { return selector->hasFocus(); });
                keyboard.tap(0x31);  // Space
                break;
            case Pick::action:
                EXPECT_EQ(bus.doAction(selector, QStringLiteral("Toggle")).toStdString(), "");
                break;
        }
        keyboard.sync();
        // Every change the pick makes has been sent once the events it caused have run.
        runFor(std::chrono::milliseconds(300));
    }

    // Each change of `selector`'s check, in order.
    QList<bool> checkChanges(QAbstractButton* selector) const {
        QList<bool> heard;
        for (const StateChange& change : changes->of(QStringLiteral("checked"))) {
            if (change.path == AccessibilityBus::pathOf(selector)) {
                heard << change.set;
            }
        }
        return heard;
    }

    X11DesktopWindows windows;
    DesktopKeyboard keyboard;
    std::optional<StateChanges> changes;
};

TEST_P(ModelsPickedOnTheDesktop, AModelNotDownloadedIsNeverHeardCheckedAndSaysWhy) {
    QAbstractButton* notThere = selector("base.en");
    ASSERT_NE(notThere, nullptr);
    const AccessibleNode before = bus.node(AccessibilityBus::pathOf(notThere));
    EXPECT_TRUE(before.description.endsWith(QStringLiteral("not downloaded")))
        << before.description.toStdString();

    pick(notThere);
    EXPECT_EQ(changes->of(QStringLiteral("checked")).size(), 0);
    EXPECT_FALSE(notThere->isChecked());
    EXPECT_TRUE(selector("small")->isChecked());
    EXPECT_EQ(fake.calls(), QStringList{});
    EXPECT_EQ(fake.engineSettings().offlineModelId, QStringLiteral("small"));
}

TEST_P(ModelsPickedOnTheDesktop, AnInstalledModelIsHeardCheckedOnceAndTheOtherUncheckedOnce) {
    QAbstractButton* base = selector("base");
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(
        bus.node(AccessibilityBus::pathOf(base)).description.contains(QStringLiteral("not downloaded")));

    pick(base);
    EXPECT_EQ(fake.calls(), QStringList{"selectOfflineModel(base)"});
    EXPECT_EQ(checkChanges(base), QList<bool>{true});
    EXPECT_EQ(checkChanges(selector("small")), QList<bool>{false});
    EXPECT_EQ(changes->of(QStringLiteral("checked")).size(), 2);

    // The selected model's selector again: nothing to change, nothing heard.
    changes->clear();
    fake.clearCalls();
    pick(base);
    EXPECT_EQ(changes->of(QStringLiteral("checked")).size(), 0);
    EXPECT_TRUE(base->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Picks, ModelsPickedOnTheDesktop,
                         ::testing::Values(Pick::click, Pick::space, Pick::action), [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// A keyboard and screen-reader user's key, pressed with Space on Save or Test: the field they empty and the
// test they run disable those buttons, and the keyboard goes back to the key's field (not to the next
// control of the page), where the answer is its description and an alert naming the field.
struct KeyButtonCase {
    const char* name;
    const char* button;
    std::optional<BYOKValidator::Result> verdict;
    QString heard;  // empty: no answer to hear
};

class OwnKeyPressedWithSpace : public SettingsThroughTheAccessibilityBus,
                               public ::testing::WithParamInterface<KeyButtonCase> {
protected:
    void SetUp() override {
        SettingsThroughTheAccessibilityBus::SetUp();
        ASSERT_TRUE(keyboard.isOpen()) << "no X display (run inside scripts/desktop-session)";
        StoredEngineSettings settings;
        settings.mode = EngineMode::byok;
        fake.setEngineSettings(settings);
        show().move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        activateOwnWindow(*page, windows);
        ASSERT_TRUE(page->isActiveWindow());
    }

    X11DesktopWindows windows;
    DesktopKeyboard keyboard;
};

TEST_P(OwnKeyPressedWithSpace, TheKeyboardStaysWithTheKeyAndTheAnswerIsHeardThere) {
    const KeyButtonCase& c = GetParam();
    if (c.verdict) {
        fake.setValidateSTTResult(*c.verdict);
    }
    QWidget* row = one(QStringLiteral("sttKeyRow"));
    auto* field = row->findChild<QLineEdit*>(QStringLiteral("keyField"));
    auto* button = row->findChild<QAbstractButton*>(QString::fromUtf8(c.button));
    auto* status = row->findChild<QWidget*>(QStringLiteral("keyStatus"));
    page->findChild<QScrollArea*>()->ensureWidgetVisible(row);
    field->setText(QStringLiteral("sk-one"));  // Save takes the keyboard only with something to save
    const auto moveFocus = [&] {
        (field->hasFocus() ? static_cast<QWidget*>(button) : field)->setFocus(Qt::TabFocusReason);
    };
    FocusEvents focus(bus, moveFocus);
    PropertyChanges properties(bus, [&] {
        status->setAccessibleDescription(status->accessibleDescription().isEmpty() ? QStringLiteral("x")
                                                                                   : QString());
    });
    button->setFocus(Qt::TabFocusReason);
    runUntil([&] { return button->hasFocus(); });
    settle();
    focus.clear();
    properties.clear();

    keyboard.tap(0x31);  // Space
    keyboard.sync();
    runUntil([&] { return fake.calls().contains(QStringLiteral("setBYOKSTTKey(sk-one)")); });
    runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(field->hasFocus()) << "the keyboard went to " << QApplication::focusWidget();
    const QString fieldPath = AccessibilityBus::pathOf(field);
    for (const QString& path : focus.paths()) {
        EXPECT_TRUE(path == fieldPath || path == AccessibilityBus::pathOf(button))
            << "the focus went to " << bus.node(path).name.toStdString();
    }
    // Without a message Qt describes the field by its placeholder.
    EXPECT_EQ(bus.node(fieldPath).description, c.heard.isEmpty() ? field->placeholderText() : c.heard);
    if (!c.heard.isEmpty()) {
        EXPECT_TRUE(properties.of(QStringLiteral("accessible-description")).contains(fieldPath));
        QWidget* spoken = shownNotification(*status);
        ASSERT_NE(spoken, nullptr) << "the message is no notification";
        const AccessibleNode notification = bus.node(AccessibilityBus::pathOf(spoken));
        EXPECT_EQ(notification.role, QString::fromLatin1(kNotificationRoleName));
        EXPECT_EQ(notification.name, field->accessibleName() + QStringLiteral(": ") + c.heard);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, OwnKeyPressedWithSpace,
    ::testing::Values(KeyButtonCase{"save", "keySave", std::nullopt, {}},
                      KeyButtonCase{"testThatWorks", "keyTest", BYOKValidator::Result::ok(),
                                    QStringLiteral("Connection works")},
                      KeyButtonCase{
                          "testRefused", "keyTest",
                          BYOKValidator::Result::invalid(QStringLiteral("The key was refused (HTTP 401)")),
                          QStringLiteral("The key was refused (HTTP 401)")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm::testing
