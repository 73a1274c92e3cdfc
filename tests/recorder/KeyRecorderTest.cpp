// The shortcut recorder: its tables, and recording with native key events as the X platform sends them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/recorder/KeyRecorder.h"
#include "core/Clock.h"
#include "core/Sleep.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

// X key codes (evdev + 8) and modifier state bits.
constexpr quint32 kXD = 40;
constexpr quint32 kXEscape = 9;
constexpr quint32 kXRightAlt = 108;
constexpr quint32 kXLeftCtrl = 37;
constexpr quint32 kXCapsLock = 66;
constexpr quint32 kXShift = 0x1, kXLock = 0x2, kXControl = 0x4, kXMod1 = 0x8, kXMod2 = 0x10, kXMod4 = 0x40;

TEST(KeyRecorderTableTest, DescribeInLinuxWording) {
    const std::tuple<std::uint16_t, std::uint64_t, const char*> cases[] = {
        {2, 0xC0000, "Ctrl+Alt+D"}, {61, 0, "Right Alt"},   {53, 0x120000, "Super+Shift+Esc"},
        {58, 0, "Left Alt"},        {54, 0, "Right Super"}, {50, 0, "kc(50)"},
        {10, 0, "kc(10)"},          {2, 0x800000, "Fn+D"},
    };
    for (const auto& [keycode, mods, expected] : cases) {
        EXPECT_EQ(KeyRecorder::describe(keycode, mods), QString::fromLatin1(expected)) << expected;
    }
    EXPECT_EQ(KeyRecorder::keyName(49), QStringLiteral("Space"));
}

TEST(KeyRecorderTableTest, FlagsFromTheXStateNeverCountNumLock) {
    EXPECT_EQ(KeyRecorder::flagsFromX11State(kXMod2), 0U);
    EXPECT_EQ(KeyRecorder::flagsFromX11State(kXControl | kXMod1 | kXMod2), 0xC0000U);
    EXPECT_EQ(KeyRecorder::flagsFromX11State(kXShift | kXMod4), 0x120000U);
    EXPECT_EQ(KeyRecorder::flagsFromX11State(kXLock), 0x10000U);
    // AltGr (Mod5) is the right Option key's modifier.
    EXPECT_EQ(KeyRecorder::flagsFromX11State(0x80), 0x80000U);
    EXPECT_EQ(KeyRecorder::cgFlags(0x10000 | 0x200000 | 0x40000 | 0x100), 0x40000U);
}

// A window with a text field that has the focus and a recorder beside it.
class KeyRecorderFixture : public ::testing::Test {
protected:
    void make(KeyRecorder::Mode mode) {
        auto* layout = new QVBoxLayout(&window_);
        field_ = new QLineEdit;
        recorder_ = new KeyRecorder(
            mode, [this](std::uint16_t key, std::uint64_t flags) { captures_.emplace_back(key, flags); });
        layout->addWidget(field_);
        layout->addWidget(recorder_);
        window_.show();
        field_->setFocus();
        QApplication::setActiveWindow(&window_);
    }

    // Sends a press as the X platform does: to the focus widget, with the X key code and state.
    bool press(int qtKey, quint32 xKeycode, quint32 xState, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier, xKeycode, 0, xState, text);
        QApplication::sendEvent(field_, &event);
        return event.isAccepted();
    }

    void click() { QTest::mouseClick(recorder_, Qt::LeftButton); }

    QWidget window_;
    QLineEdit* field_ = nullptr;
    KeyRecorder* recorder_ = nullptr;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> captures_;
};

TEST_F(KeyRecorderFixture, ComboCapturesAKeyWithModifiersAndLetsPlainKeysThrough) {
    make(KeyRecorder::Mode::combo);
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Change shortcut"));
    click();
    EXPECT_TRUE(recorder_->isRecording());
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Press keys\u2026"));

    // A plain letter (Num Lock on) reaches the field; a modifier's own press is no combination.
    press(Qt::Key_D, kXD, kXMod2, QStringLiteral("d"));
    press(Qt::Key_Control, kXLeftCtrl, kXMod2);
    EXPECT_EQ(field_->text(), QStringLiteral("d"));
    EXPECT_TRUE(captures_.empty());
    EXPECT_TRUE(recorder_->isRecording());

    press(Qt::Key_D, kXD, kXControl | kXMod1 | kXMod2, QStringLiteral("\x04"));
    ASSERT_EQ(captures_.size(), 1U);
    EXPECT_EQ(captures_[0], std::make_pair(std::uint16_t{2}, std::uint64_t{0xC0000}));
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_EQ(field_->text(), QStringLiteral("d"));

    // The filter is gone: the same keys now reach the application.
    press(Qt::Key_D, kXD, kXShift, QStringLiteral("D"));
    EXPECT_EQ(field_->text(), QStringLiteral("dD"));
    EXPECT_EQ(captures_.size(), 1U);
}

TEST_F(KeyRecorderFixture, ComboTakesCapsLockAloneWithNoFlagsAndEscapeWithModifiers) {
    make(KeyRecorder::Mode::combo);
    click();
    press(Qt::Key_D, kXD, kXLock, QStringLiteral("D"));
    ASSERT_EQ(captures_.size(), 1U);
    EXPECT_EQ(captures_[0], std::make_pair(std::uint16_t{2}, std::uint64_t{0}));
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("D"));

    click();
    press(Qt::Key_Escape, kXEscape, kXShift | kXMod4);
    ASSERT_EQ(captures_.size(), 2U);
    EXPECT_EQ(captures_[1], std::make_pair(std::uint16_t{53}, std::uint64_t{0x120000}));
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Super+Shift+Esc"));
}

TEST_F(KeyRecorderFixture, SingleModifierTakesOnlyAModifierKeyAndShowsItsName) {
    make(KeyRecorder::Mode::singleModifier);
    click();
    press(Qt::Key_D, kXD, kXControl);
    press(Qt::Key_CapsLock, kXCapsLock, 0);
    EXPECT_TRUE(captures_.empty());
    EXPECT_TRUE(recorder_->isRecording());
    press(Qt::Key_AltGr, kXRightAlt, kXControl);
    ASSERT_EQ(captures_.size(), 1U);
    EXPECT_EQ(captures_[0], std::make_pair(std::uint16_t{61}, std::uint64_t{0x40000}));
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Right Alt"));
}

TEST_F(KeyRecorderFixture, ATakenKeyOverridesShortcuts) {
    make(KeyRecorder::Mode::combo);
    click();
    // The shortcut map asks the focus widget first; an accepted override means no shortcut fires.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, kXD, 0,
                       kXControl | kXMod1, {});
    override.ignore();
    QApplication::sendEvent(field_, &override);
    EXPECT_TRUE(override.isAccepted());
    EXPECT_TRUE(captures_.empty());
    EXPECT_TRUE(recorder_->isRecording());
}

TEST_F(KeyRecorderFixture, HidingEndsRecordingAndRemovesTheFilter) {
    make(KeyRecorder::Mode::combo);
    click();
    recorder_->hide();
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Change shortcut"));
    press(Qt::Key_D, kXD, kXControl | kXMod1, QStringLiteral("d"));
    EXPECT_TRUE(captures_.empty());

    // A recorder destroyed while recording leaves no filter behind.
    recorder_->show();
    click();
    delete recorder_;
    recorder_ = nullptr;
    press(Qt::Key_D, kXD, kXControl | kXMod1, QStringLiteral("d"));
    EXPECT_TRUE(captures_.empty());
}

// The owner's hold lives exactly as long as a recording: from the click (or Space on the focused
// recorder) to the capture, the hiding or the destruction.
TEST_F(KeyRecorderFixture, TheHoldIsKeptForTheRecordingOnly) {
    make(KeyRecorder::Mode::singleModifier);
    int holds = 0;
    std::weak_ptr<void> held;
    recorder_->setHoldWhileRecording([&]() -> QCoro::Task<std::shared_ptr<void>> {
        ++holds;
        auto hold = std::make_shared<int>(0);
        held = hold;
        co_return hold;
    });
    click();
    click();
    EXPECT_EQ(holds, 1);
    EXPECT_FALSE(held.expired());
    press(Qt::Key_AltGr, kXRightAlt, 0);
    EXPECT_TRUE(held.expired());

    // The keyboard reaches it: it takes the focus, and Space starts a recording.
    EXPECT_EQ(recorder_->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(recorder_->accessibleName().isEmpty());
    recorder_->setFocus();
    QTest::keyClick(recorder_, Qt::Key_Space);
    EXPECT_TRUE(recorder_->isRecording());
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(recorder_->accessibleDescription(), QStringLiteral("Press keys\u2026"));
    recorder_->hide();
    EXPECT_TRUE(held.expired());

    recorder_->show();
    click();
    EXPECT_FALSE(held.expired());
    delete recorder_;
    recorder_ = nullptr;
    EXPECT_TRUE(held.expired());
}

// A screen reader finds a button with the recorder's name, and its press action starts a recording as a
// click does.
TEST_F(KeyRecorderFixture, AssistiveTechnologyPressesItLikeAButton) {
    make(KeyRecorder::Mode::combo);
    QAccessibleInterface* recorder = QAccessible::queryAccessibleInterface(recorder_);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->role(), QAccessible::Button);
    EXPECT_EQ(recorder->text(QAccessible::Name), QStringLiteral("Shortcut recorder"));
    EXPECT_EQ(recorder->text(QAccessible::Description), QStringLiteral("Change shortcut"));
    EXPECT_TRUE(recorder->state().focusable);
    QAccessibleActionInterface* actions = recorder->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    actions->doAction(QAccessibleActionInterface::pressAction());
    testing::runUntil([&] { return recorder_->isRecording(); });
    press(Qt::Key_D, kXD, kXControl | kXMod1, QStringLiteral("d"));
    EXPECT_EQ(captures_, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{2, 0xC0000}}));
}

// An owner's hold that comes in force when the test says so, as the keyboard tap's does a moment after
// it was asked for.
class SlowHold {
public:
    KeyRecorder::Hold hold() {
        return [this]() -> QCoro::Task<std::shared_ptr<void>> {
            ++asked;
            auto handle = std::make_shared<int>(0);
            handle_ = handle;
            co_await sleepFor(SteadyClock::instance(), std::chrono::hours(1), inForce_.get_token());
            co_return handle;
        };
    }
    void comeInForce() { inForce_.request_stop(); }
    bool isLetGo() const { return handle_.expired(); }

    int asked = 0;

private:
    std::stop_source inForce_;
    std::weak_ptr<void> handle_;
};

// It says that it records, and takes keys, only once the hold is in force.
TEST_F(KeyRecorderFixture, RecordsOnlyOnceTheHoldIsInForce) {
    make(KeyRecorder::Mode::singleModifier);
    SlowHold owner;
    recorder_->setHoldWhileRecording(owner.hold());
    click();
    click();
    recorder_->setFocus();
    QTest::keyClick(recorder_, Qt::Key_Space);
    EXPECT_EQ(owner.asked, 1);
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Change shortcut"));
    press(Qt::Key_AltGr, kXRightAlt, 0);
    EXPECT_TRUE(captures_.empty());

    owner.comeInForce();
    testing::runUntil([&] { return recorder_->isRecording(); });
    EXPECT_EQ(recorder_->labelText(), QStringLiteral("Press keys\u2026"));
    EXPECT_FALSE(owner.isLetGo());
    EXPECT_TRUE(press(Qt::Key_AltGr, kXRightAlt, 0));
    EXPECT_EQ(captures_, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{61, 0}}));
    EXPECT_TRUE(owner.isLetGo());
}

// Hidden or destroyed before the hold came in force, it lets the hold go as it arrives and records nothing.
TEST_F(KeyRecorderFixture, AHoldStillOnItsWayIsLetGoWhenTheRecorderGoes) {
    make(KeyRecorder::Mode::singleModifier);
    SlowHold hidden;
    recorder_->setHoldWhileRecording(hidden.hold());
    click();
    recorder_->hide();
    hidden.comeInForce();
    testing::runUntil([&] { return hidden.isLetGo(); });
    recorder_->show();
    EXPECT_FALSE(recorder_->isRecording());

    SlowHold destroyed;
    recorder_->setHoldWhileRecording(destroyed.hold());
    click();
    delete recorder_;
    recorder_ = nullptr;
    destroyed.comeInForce();
    testing::runUntil([&] { return destroyed.isLetGo(); });
    EXPECT_TRUE(captures_.empty());
}

// Every way of turning away from a recording (or from one whose hold is still on its way) ends it, lets
// the hold go and leaves the label as it was: the hold turns off every hotkey on the desktop.
TEST_F(KeyRecorderFixture, TurningAwayEndsTheRecordingAndLetsTheHoldGo) {
    auto* label = new QLabel(QStringLiteral("Hotkey"));
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Escape",
         [this] {
             press(Qt::Key_Escape, kXEscape, 0);
         }},
        {"Escape with Caps Lock and Num Lock on",
         [this] {
             press(Qt::Key_Escape, kXEscape, kXLock | kXMod2);
         }},
        {"the focus moves to the field",
         [this] {
             field_->setFocus();
         }},
        {"a click on a label beside it",
         [label] {
             QTest::mouseClick(label, Qt::LeftButton);
         }},
        {"the window is deactivated",
         [] {
             QApplication::setActiveWindow(nullptr);
         }},
    };
    make(KeyRecorder::Mode::combo);
    window_.layout()->addWidget(label);
    for (const auto& [name, turnAway] : ways) {
        for (const bool holdInForce : {true, false}) {
            SCOPED_TRACE(::testing::Message() << name << (holdInForce ? ", recording" : ", hold on its way"));
            QApplication::setActiveWindow(&window_);
            field_->clear();
            SlowHold owner;
            recorder_->setHoldWhileRecording(owner.hold());
            click();
            EXPECT_TRUE(recorder_->hasFocus());
            if (holdInForce) {
                owner.comeInForce();
                testing::runUntil([&] { return recorder_->isRecording(); });
            }
            turnAway();
            EXPECT_FALSE(recorder_->isRecording());
            EXPECT_EQ(recorder_->labelText(), QStringLiteral("Change shortcut"));
            owner.comeInForce();
            testing::runUntil([&] { return owner.isLetGo(); });
            // No recording begins late, and the recorder's filter is gone: keys reach the application.
            testing::runFor(std::chrono::milliseconds(20));
            EXPECT_FALSE(recorder_->isRecording());
            press(Qt::Key_D, kXD, kXControl | kXMod1, QStringLiteral("d"));
            EXPECT_TRUE(captures_.empty());
            EXPECT_EQ(field_->text(), QStringLiteral("d"));
        }
    }
}

}  // namespace
}  // namespace pelm
