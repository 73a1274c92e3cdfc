// The Settings page on the session's desktop, driven as a screen reader drives it: the AT-SPI action of
// a toggle or a picker's option, called over the accessibility bus on the object Qt's bridge exports for
// it. The action toggles the box without a click; the setting must change all the same.

#include <chrono>
#include <cstdlib>

#include <QAccessible>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QToolButton>

#include "app/settings/SettingsRules.h"
#include "app/settings/SettingsWidgets.h"
#include "settings/SettingsFixture.h"
#include "support/EventLoop.h"

namespace pelm::testing {
namespace {

using namespace std::chrono_literals;

// This process's accessible objects as another client of the accessibility bus reaches them.
class OwnAccessibleObjects {
public:
    OwnAccessibleObjects()
        : connection_(QDBusConnection::connectToBus(address(), QStringLiteral("pelm-test-a11y-client"))) {}
    ~OwnAccessibleObjects() { QDBusConnection::disconnectFromBus(connection_.name()); }
    OwnAccessibleObjects(const OwnAccessibleObjects&) = delete;
    OwnAccessibleObjects& operator=(const OwnAccessibleObjects&) = delete;

    bool isConnected() const { return connection_.isConnected(); }

    // Runs `widget`'s action named `action` ("Toggle", "Press") through the bus. The answer comes from
    // this process's own event loop, which runs meanwhile.
    QString doAction(QWidget* widget, const QString& action) {
        const QString path =
            QStringLiteral("/org/a11y/atspi/accessible/") +
            QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)));
        QStringList names;
        for (int index = 0;; ++index) {
            const QDBusMessage name = call(path, QStringLiteral("GetName"), {index});
            if (name.type() != QDBusMessage::ReplyMessage || name.arguments().isEmpty()) {
                break;
            }
            names << name.arguments().value(0).toString();
            if (names.last() != action) {
                continue;
            }
            const QDBusMessage done = call(path, QStringLiteral("DoAction"), {index});
            return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool()
                       ? QString()
                       : QStringLiteral("DoAction failed: ") + done.errorMessage();
        }
        return QStringLiteral("no action ") + action + QStringLiteral(" on ") + path +
               QStringLiteral(" among ") + names.join(QStringLiteral(", "));
    }

private:
    static QString address() {
        const char* address = std::getenv("PELM_A11Y_BUS_ADDRESS");
        return QString::fromUtf8(address != nullptr ? address : "");
    }

    QDBusMessage call(const QString& path, const QString& method, const QVariantList& arguments) {
        // Qt's bridge answers on this process's accessibility connection.
        const QString service = QDBusConnection(QStringLiteral("a11y")).baseService();
        QDBusMessage message =
            QDBusMessage::createMethodCall(service, path, QStringLiteral("org.a11y.atspi.Action"), method);
        message.setArguments(arguments);
        QDBusPendingCall pending = connection_.asyncCall(message, 10'000);
        runUntil([&] { return pending.isFinished(); }, 15s);
        return pending.reply();
    }

    QDBusConnection connection_;
};

// The page over the fake controller, and the bus a screen reader would use.
class SettingsThroughTheAccessibilityBus : public SettingsPageTest {
protected:
    void SetUp() override {
        SettingsPageTest::SetUp();
        ASSERT_TRUE(bus.isConnected()) << "no accessibility bus (run inside scripts/desktop-session)";
    }

    OwnAccessibleObjects bus;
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
