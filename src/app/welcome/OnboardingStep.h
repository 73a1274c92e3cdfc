#pragma once
// The onboarding's steps and the rules of its frame: which step a stored number restores, what the
// footer's primary button says and whether it can be pressed, the advice for a risky push-to-talk key,
// and how each change of step moves on screen. Pure functions, so the tables are tested without widgets.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include <QString>

#include "storage/StoredEngineSettings.h"

namespace pelm {

// The stored numbers are kept as they are in the user defaults: 2 names no step.
enum class OnboardingStep { welcome = 0, permissions = 1, mode = 3, shortcut = 4 };

inline constexpr std::array<OnboardingStep, 4> kOnboardingSteps{
    OnboardingStep::welcome, OnboardingStep::permissions, OnboardingStep::mode, OnboardingStep::shortcut};

// The step with that stored number; none for 2 and every other number.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw);
int rawValue(OnboardingStep step);
// "welcome", "permissions", "mode", "shortcut": the analytics property.
QString analyticsName(OnboardingStep step);
// "Welcome", "Permissions", "Mode", "Try Pelm": the progress capsules' names.
QString accessibilityName(OnboardingStep step);
std::optional<OnboardingStep> nextStep(OnboardingStep step);
std::optional<OnboardingStep> previousStep(OnboardingStep step);

// What the flow does when it comes on screen with `stored` in "onboardingProgressStep" (nullopt when
// the key is missing, which reads as 0).
struct OnboardingRestore {
    OnboardingStep step;
    std::optional<int> writeBack;  // the number to store at once, when the stored one must be replaced
    bool sendsStarted;             // "onboarding_started" (only when the flow starts at the welcome step)
};
OnboardingRestore restoreOnboarding(std::optional<int> stored);

// The advice for a push-to-talk key that gets in the way of typing or shortcuts; none for a safe key.
std::optional<QString> shortcutConflictMessage(std::uint16_t pttKeycode);

// The footer's primary button.
QString primaryFooterLabel(OnboardingStep step, bool hasConflict);
// Disabled only on the engine step, until the chosen engine can finish: signed in, and for the
// on-device engine the stored model installed. Missing permissions never hold the user back.
bool primaryFooterEnabled(OnboardingStep step, bool isSignedIn, const StoredEngineSettings& settings,
                          const std::set<QString>& installedModelIds);

// How a change is animated: a slide with a fade (or the panel's scale with a fade), or under reduced
// motion a plain fade; the duration stands in for the spring's response.
enum class OnboardingChange { forward, toCompletion, back, engineMode };
struct OnboardingMotion {
    bool slides;  // false: opacity only
    int durationMs;
};
OnboardingMotion onboardingMotion(OnboardingChange change, bool reducedMotion);

}  // namespace pelm
