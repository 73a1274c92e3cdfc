// Shortcut conflicts and the accessibility permission on the test session's desktop.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <gmock/gmock.h>

#include "HotkeyScenario.h"
#include "PrivateXServer.h"
#include "hotkey/AccessibilityPermission.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeyConflictDetector.h"
#include "platform/LastPress.h"
#include "platform/SynthesizedTyping.h"
#include "platform/linux/LinuxInputAccess.h"
#include "platform/linux/X11GrabRegistry.h"
#include "platform/linux/X11KeyboardTap.h"
#include "platform/linux/X11ShortcutProbe.h"
#include "support/DesktopKeyboard.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using namespace pelm::testing;

// Compared whole, so a change in the detector's wording or in the default combination's label must
// be made here too.
const QString conflictWarning = QStringLiteral(
    "Conflicts with system hotkey Ctrl+Alt+D — Pelm will still fire but so will the system binding.");

// Plays a foreign program's grabs against the detector, asking about the default hands-free
// combination. The registry is shared with the taps a test creates, which is how the probe can
// tell their grabs from foreign ones. Each member is built from the one before it, from grabs to
// probe to detector, so their declaration order matters.
class X11Conflicts : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a display.
        ASSERT_TRUE(otherProgram.isOpen()) << "no X display: run inside scripts/desktop-session";
    }

    std::optional<QString> conflict() { return runTask(detector.conflict(HandsFreeBinding::defaults())); }

    DesktopKeyboard otherProgram;
    std::shared_ptr<X11GrabRegistry> grabs = std::make_shared<X11GrabRegistry>();
    X11ShortcutProbe probe{grabs};
    HotkeyConflictDetector detector{probe};
};

TEST_F(X11Conflicts, AGrabAnotherClientHoldsIsAConflictInAnyLockState) {
    EXPECT_EQ(conflict(), std::nullopt);
    // X treats the same key with Caps Lock or Num Lock on as a separate grab. Each variant is held
    // alone and released before the next, so a probe that tried only the plain combination would
    // fail on the second round.
    for (const unsigned int locks : {0u, x11Lock, x11Mod2, x11Lock | x11Mod2}) {
        ASSERT_TRUE(otherProgram.grab(keyD, x11Control | x11Mod1 | locks));
        EXPECT_EQ(conflict(), conflictWarning) << "held with locks " << locks;
        otherProgram.ungrab(keyD, x11Control | x11Mod1 | locks);
    }
    ASSERT_TRUE(otherProgram.grab(keyD, x11Control | x11Mod1 | x11Shift));
    EXPECT_EQ(conflict(), std::nullopt) << "Ctrl+Alt+Shift+D is another combination";
    otherProgram.ungrab(keyD, x11Control | x11Mod1 | x11Shift);
    EXPECT_EQ(conflict(), std::nullopt) << "the probe must leave nothing grabbed behind";
}

// Both halves use the same registry and differ in who got the combination first. A tap that holds
// it causes no conflict; one started after the other program took it must still start, and must
// not have the refused grab counted as its own.
TEST_F(X11Conflicts, OurOwnTapsGrabIsNoConflictButOneItWasRefusedIs) {
    SynthesizedTyping ownTyping;
    LastPress lastPress;
    HotkeyEngine engine(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    {
        EventTap tap(engine,
                     std::make_unique<X11KeyboardTap>(SteadyClock::instance(), ownTyping, lastPress, grabs),
                     SteadyClock::instance(), PTTBinding::defaults(), WandBinding::defaults(),
                     HandsFreeBinding::defaults());
        runTask(tap.start());
        EXPECT_EQ(conflict(), std::nullopt);
    }

    // Succeeds only because the first tap went out of scope above and gave up its grabs; X refuses
    // a combination another client holds.
    ASSERT_TRUE(otherProgram.grab(keyD, x11Control | x11Mod1));
    EventTap tap(engine,
                 std::make_unique<X11KeyboardTap>(SteadyClock::instance(), ownTyping, lastPress, grabs),
                 SteadyClock::instance(), PTTBinding::defaults(), WandBinding::defaults(),
                 HandsFreeBinding::defaults());
    runTask(tap.start());
    EXPECT_EQ(conflict(), conflictWarning);
    otherProgram.ungrab(keyD, x11Control | x11Mod1);
}

TEST(LinuxInputAccess, TrustsTheSessionsX11Display) {
    LinuxInputAccess access;
    AccessibilityPermission permission(access);
    EXPECT_TRUE(runTask(permission.isTrusted()));
}

TEST(LinuxInputAccess, NeverTrustsAWaylandSession) {
    // Set before the access object is built and removed before the check, so that later tests in
    // this process see the X11 session again.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    LinuxInputAccess access;
    const bool trusted = runTask(access.canWatchAndSynthesizeKeys());
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(trusted);
}

TEST(LinuxInputAccess, ADisplayWithoutXTestIsNotTrustedAndTheTapIsDenied) {
    // Declared first and so destroyed last: the server outlives the access object and the tap that
    // connect to it.
    PrivateXServer server({QStringLiteral("-extension"), QStringLiteral("XTEST")});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    LinuxInputAccess access(server.display());
    EXPECT_FALSE(runTask(access.canWatchAndSynthesizeKeys()));

    SynthesizedTyping ownTyping;

    LastPress lastPress;
    HotkeyEngine engine(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults());
    EventTap tap(engine,
                 std::make_unique<X11KeyboardTap>(SteadyClock::instance(), ownTyping, lastPress,
                                                  std::make_shared<X11GrabRegistry>(), server.display()),
                 SteadyClock::instance(), PTTBinding::defaults(), WandBinding::defaults(),
                 HandsFreeBinding::defaults());
    try {
        runTask(tap.start());
        // Reached only when start() returns normally; an exception of another type escapes the
        // catch and fails the test too.
        FAIL() << "the tap started without XTEST";
    } catch (const EventTap::TapError& error) {
        EXPECT_EQ(error.kind(), EventTap::TapError::Kind::permissionDenied);
    }
}

// Gives nullopt when the bus answers with an error, with nothing, or not within 5 seconds, so that
// a missing service is not mistaken for a switched-off setting.
std::optional<bool> accessibilityEnabled() {
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped before the
    // boolean can be read.
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The reply is not looked at, so a failed write shows only when the value is read back.
void setAccessibilityEnabled(bool enabled) {
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    message << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(enabled));
    QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

TEST(LinuxInputAccess, ThePromptSwitchesTheDesktopsAccessibilityOn) {
    const auto before = accessibilityEnabled();
    ASSERT_TRUE(before.has_value()) << "the session has no accessibility bus";
    // Switched off first so that a true value afterwards can only come from the prompt, even on a
    // desktop where it was already on.
    setAccessibilityEnabled(false);

    LinuxInputAccess access;
    AccessibilityPermission permission(access);
    EXPECT_TRUE(runTask(permission.prompt()));
    EXPECT_EQ(accessibilityEnabled(), true);

    // Puts the session's own setting back. The checks above are EXPECTs, which do not leave the
    // test, so a mismatch there still reaches this line.
    setAccessibilityEnabled(*before);
}

}  // namespace
}  // namespace pelm
