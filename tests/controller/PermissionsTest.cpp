// The microphone and Accessibility permissions, the event tap they gate, and the re-check when Pelm
// becomes the active application.

#include <chrono>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::runTask;
using testing::runUntil;

// Two activations arrive back to back, before the tap's start has been waited for. Both are traced
// as a refresh, but only one may create a tap and report the permission.
TEST(Permissions, BecomingActiveWithKeysNowWatchableStartsTheTapOnce) {
    ControllerFixture f;
    f.inputAccess.canWatch = false;
    runTask(f.controller.bootstrap());
    EXPECT_FALSE(f.controller.accessibilityGranted());
    EXPECT_FALSE(f.controller.hasEventTap());

    f.inputAccess.canWatch = true;
    emit f.activity.becameActive();
    emit f.activity.becameActive();
    runUntil([&] { return f.controller.hasEventTap(); });
    // Leaves time for a second tap to appear before the counts are taken.
    testing::runFor(20ms);
    EXPECT_TRUE(f.controller.accessibilityGranted());
    EXPECT_EQ(f.keyboardTaps.size(), 1u);
    EXPECT_EQ(f.analytics.events.count(QStringLiteral("accessibilityEnabled")), 1);
    EXPECT_EQ(f.traceReasons().filter(QStringLiteral("tap-started")).size(), 1);
    EXPECT_EQ(f.traceReasons().filter(QStringLiteral("refresh")).size(), 2);
}

TEST(Permissions, AnUntrustedRequestIsCheckedAgainAfterThreeQuartersOfASecond) {
    ControllerFixture f;
    f.inputAccess.canWatch = false;
    runTask(f.controller.bootstrap());
    f.controller.requestAccessibility();
    runUntil([&] { return f.inputAccess.switchRequests == 1; });
    // Lets the request reach its wait on the fake clock, which must begin before the clock is
    // advanced.
    testing::runFor(5ms);
    f.inputAccess.canWatch = true;  // the user switched it on meanwhile
    // One millisecond short of the limit nothing may have happened yet; the last millisecond below
    // completes it.
    f.clock.advance(SessionController::kAccessibilityRecheck - 1ms);
    testing::runFor(10ms);
    EXPECT_FALSE(f.controller.hasEventTap());
    f.clock.advance(1ms);
    runUntil([&] { return f.controller.hasEventTap(); });
    EXPECT_TRUE(f.controller.accessibilityGranted());
}

// Permission is there throughout and only the tap's start fails. Becoming active retries on a
// change of permission, so it does nothing here, while an explicit request tries again.
TEST(Permissions, AFailedTapIsStartedAgainByTheAccessibilityRequest) {
    ControllerFixture f;
    f.tapFailure = KeyboardTapError::Reason::notPermitted;
    runTask(f.controller.bootstrap());
    EXPECT_FALSE(f.controller.hasEventTap());
    EXPECT_EQ(f.traceReasons().filter(QStringLiteral("tap-FAILED: ")).size(), 1);

    f.tapFailure.reset();
    emit f.activity.becameActive();  // trust unchanged: no new attempt
    testing::runFor(20ms);
    EXPECT_FALSE(f.controller.hasEventTap());
    f.controller.requestAccessibility();
    runUntil([&] { return f.controller.hasEventTap(); });
    // The failed attempt counts as well: one at bootstrap, one on request.
    EXPECT_EQ(f.keyboardTaps.size(), 2u);
}

TEST(Permissions, MicrophoneRequestByStatus) {
    struct Case {
        MicrophoneAuthorization status;
        // The user's reply to the prompt. It matters only for `notDetermined`: the denied and
        // restricted cases set it to true and still expect no permission.
        bool answer;
        bool granted;
        // Empty for the already authorized case, where nothing was decided anew and so nothing is
        // reported.
        QStringList events;
    };
    for (const Case& c :
         {Case{MicrophoneAuthorization::authorized, true, true, {}},
          Case{MicrophoneAuthorization::denied, true, false, {QStringLiteral("permissionDenied")}},
          Case{MicrophoneAuthorization::restricted, true, false, {QStringLiteral("permissionDenied")}},
          Case{MicrophoneAuthorization::notDetermined, true, true, {QStringLiteral("permissionGranted")}},
          Case{MicrophoneAuthorization::notDetermined, false, false, {QStringLiteral("permissionDenied")}}}) {
        // A new fixture for each case keeps the recorded events and the granted state from
        // carrying over.
        ControllerFixture f;
        f.microphoneAccess.current = c.status;
        f.microphoneAccess.answer = c.answer;
        f.controller.requestMicrophone();
        testing::runFor(10ms);
        EXPECT_EQ(f.controller.micPermissionGranted(), c.granted);
        EXPECT_EQ(f.analytics.events, c.events);
    }
}

TEST(Permissions, ShutdownStopsTheTap) {
    ControllerFixture f;
    runTask(f.controller.bootstrap());
    // Makes sure there is a tap to stop, without which the final check would prove nothing.
    ASSERT_TRUE(f.controller.hasEventTap());
    runTask(f.controller.shutdown());
    EXPECT_FALSE(f.controller.hasEventTap());
}

}  // namespace
}  // namespace pelm
