// The Settings page on the session's desktop, driven as a screen reader drives it: the AT-SPI action of
// a toggle or a picker's option, called over the accessibility bus on the object Qt's bridge exports for
// it. The action toggles the box without a click; the setting must change all the same.

#include <QCheckBox>
#include <QToolButton>

#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/AccessibilityBus.h"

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

}  // namespace
}  // namespace pelm::testing
