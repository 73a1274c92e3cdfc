// The first-run microphone meter: the level of a buffer, the levels of a recording, its errors and a
// stop while the start waits for the permission answer.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SessionControllerHarness.h"
#include "app/controller/MicMeter.h"

namespace pelm {
namespace {

using testing::ControllerFixture;
using testing::runTask;
using testing::runUntil;

// Tests the level meter at two depths: first the pure conversion of float samples to a level, then
// the controller's onboarding meter fed 16-bit PCM through the fixture's microphone. The
// controller tests start the meter, let the fake microphone or permission service act, and read
// the result back from the controller. Levels and errors may arrive only as the event loop runs,
// so the tests turn the loop before they check. A stop is different: its effect is checked at
// once.
TEST(MeterLevel, IsTheRootMeanSquareTimesTwelveClampedToOne) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float level;
    };
    // An rms of 0.05 times 12 is 0.6. Full scale would give 12 and is cut to 1. The alternating
    // samples average zero, so only squaring before the mean yields 0.6, and the empty buffer must
    // not lead to a division by zero.
    const std::vector<Case> cases{
        {"rms 0.05", std::vector<float>(1024, 0.05F), 0.6F},
        {"alternating rms 0.05", {0.05F, -0.05F, 0.05F, -0.05F}, 0.6F},
        {"full scale", std::vector<float>(1024, 1.0F), 1.0F},
        {"silence", std::vector<float>(1024, 0.0F), 0.0F},
        {"no samples", {}, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(meterLevel(c.samples), c.level, 1e-5);
    }
}

// Writes the low byte first: 1638 is 0x0666 and becomes 0x66, 0x06. Each sample takes two bytes.
std::vector<std::uint8_t> pcm(std::int16_t value, std::size_t samples) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < samples; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    }
    return bytes;
}

TEST(MicMeter, ShowsTheLevelOfEachFullBufferAndStopsAtZero) {
    ControllerFixture f;
    runTask(f.controller.startOnboardingMicMeter());
    ASSERT_TRUE(f.microphone.isRecording());
    EXPECT_EQ(f.controller.onboardingMicError(), std::nullopt);

    f.microphone.deliver(pcm(1638, 1000));  // 0.05 of full scale, not yet a whole buffer
    // Turning the loop gives a level computed too early the chance to show; without it the zero
    // below would prove nothing.
    testing::runFor(std::chrono::milliseconds(10));
    EXPECT_EQ(f.controller.onboardingAmplitude(), 0.0F);
    // 1000 + 24 samples make the full buffer of 1024. 1638 / 32768 is just under 0.05, hence the
    // wider tolerance around 0.6.
    f.microphone.deliver(pcm(1638, 24));
    runUntil([&] { return f.controller.onboardingAmplitude() > 0; });
    EXPECT_NEAR(f.controller.onboardingAmplitude(), 0.6F, 1e-3);

    f.controller.stopOnboardingMicMeter();
    EXPECT_EQ(f.controller.onboardingAmplitude(), 0.0F);
    EXPECT_FALSE(f.microphone.isRecording());
}

TEST(MicMeter, ErrorTexts) {
    // The answer counts only where the status is notDetermined: denied and restricted carry a true
    // one and still expect the error.
    struct Case {
        MicrophoneAuthorization status;
        bool answer;
        std::optional<MicrophoneError::Kind> failure;
        QString text;
    };
    const std::vector<Case> cases{
        {MicrophoneAuthorization::denied, true, std::nullopt,
         QStringLiteral("Enable microphone access in System Settings.")},
        {MicrophoneAuthorization::restricted, true, std::nullopt,
         QStringLiteral("Enable microphone access in System Settings.")},
        {MicrophoneAuthorization::notDetermined, false, std::nullopt,
         QStringLiteral("Microphone access wasn't granted.")},
        {MicrophoneAuthorization::authorized, true, MicrophoneError::Kind::sourceUnusable,
         QStringLiteral("No audio input device was found.")},
        {MicrophoneAuthorization::authorized, true, MicrophoneError::Kind::unavailable,
         QStringLiteral("Pelm couldn't start the selected microphone.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ControllerFixture f;
        f.microphoneAccess.current = c.status;
        f.microphoneAccess.answer = c.answer;
        runTask(f.controller.startOnboardingMicMeter());
        // A failure is reported after the start has finished; the cases without one get their
        // error from the start itself.
        if (c.failure) {
            f.microphone.fail(MicrophoneError{*c.failure, "gone"});
        }
        runUntil([&] { return f.controller.onboardingMicError().has_value(); });
        EXPECT_EQ(f.controller.onboardingMicError(), c.text);
        EXPECT_EQ(f.controller.onboardingAmplitude(), 0.0F);
    }
}

TEST(MicMeter, AStopDuringThePermissionPromptLeavesEverythingAsItWas) {
    ControllerFixture f;
    f.microphoneAccess.current = MicrophoneAuthorization::notDetermined;
    // Keeps the permission request open until the test completes it. The start therefore cannot be
    // run with runTask, which would wait for an end that has not come.
    f.microphoneAccess.hold = std::make_shared<Completion>();
    testing::Started starting(f.controller.startOnboardingMicMeter());
    runUntil([&] { return f.microphoneAccess.requests == 1; });
    f.controller.stopOnboardingMicMeter();
    f.microphoneAccess.hold->complete();
    // The start has to run to its end before the checks, or they would pass merely because it was
    // still suspended.
    runUntil([&] { return starting.done(); });
    EXPECT_FALSE(f.controller.micPermissionGranted());  // the answer was not taken
    EXPECT_FALSE(f.microphone.isRecording());
    EXPECT_EQ(f.controller.onboardingMicError(), std::nullopt);
}

TEST(MicMeter, TheDeviceNameFallsBackToDefaultMicrophone) {
    ControllerFixture f;
    EXPECT_EQ(f.controller.onboardingInputDeviceName(), QStringLiteral("Built-in Microphone"));
    f.devices.appearsAtQuery = std::nullopt;
    EXPECT_EQ(f.controller.onboardingInputDeviceName(), QStringLiteral("Default microphone"));
}

}  // namespace
}  // namespace pelm
