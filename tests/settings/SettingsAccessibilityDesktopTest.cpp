// The Settings page on the session's desktop, driven as a screen reader drives it: the AT-SPI action of
// a toggle or a picker's option, called over the accessibility bus on the object Qt's bridge exports for
// it. The action toggles the box without a click; the setting must change all the same.

#include <QCheckBox>
#include <QToolButton>

#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/AccessibilityBus.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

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

}  // namespace
}  // namespace pelm::testing
