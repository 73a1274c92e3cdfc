/*
 * Turns the onboarding's state into plain answers for its frame: which step to show, what lies
 * before or after it, and how the footer and the transitions behave. Lookup and navigation go
 * through the fixed order in kOnboardingSteps, not through arithmetic on the stored numbers,
 * because those have a gap at 2. The functions keep no state, so the caller has to store a
 * returned writeBack and act on sendsStarted itself.
 */
#include "app/welcome/OnboardingStep.h"

#include "hotkey/Keycode.h"

namespace pelm {

std::optional<OnboardingStep> onboardingStepFromRaw(int raw) {
    for (OnboardingStep step : kOnboardingSteps) {
        if (rawValue(step) == raw) {
            return step;
        }
    }
    return std::nullopt;
}

int rawValue(OnboardingStep step) {
    return static_cast<int>(step);
}

QString analyticsName(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome:
            return QStringLiteral("welcome");
        case OnboardingStep::permissions:
            return QStringLiteral("permissions");
        case OnboardingStep::mode:
            return QStringLiteral("mode");
        case OnboardingStep::shortcut:
            return QStringLiteral("shortcut");
    }
    return {};
}

QString accessibilityName(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome:
            return QStringLiteral("Welcome");
        case OnboardingStep::permissions:
            return QStringLiteral("Permissions");
        case OnboardingStep::mode:
            return QStringLiteral("Mode");
        case OnboardingStep::shortcut:
            return QStringLiteral("Try Pelm");
    }
    return {};
}

// Moves by position in the array, so permissions (1) leads to mode (3). The bound i + 1 < size
// keeps the read in range and leaves shortcut, the last step, without a successor.
std::optional<OnboardingStep> nextStep(OnboardingStep step) {
    for (std::size_t i = 0; i + 1 < kOnboardingSteps.size(); ++i) {
        if (kOnboardingSteps[i] == step) {
            return kOnboardingSteps[i + 1];
        }
    }
    return std::nullopt;
}

std::optional<OnboardingStep> previousStep(OnboardingStep step) {
    // Starts at 1 so that i - 1 can't wrap below zero; welcome is never matched and gets nullopt.
    for (std::size_t i = 1; i < kOnboardingSteps.size(); ++i) {
        if (kOnboardingSteps[i] == step) {
            return kOnboardingSteps[i - 1];
        }
    }
    return std::nullopt;
}

// A missing key and a stored 0 both give welcome with nothing to write back; 2 gives mode and
// writes 3; 4 gives shortcut unchanged; an unknown 7 gives welcome and writes 0.
OnboardingRestore restoreOnboarding(std::optional<int> stored) {
    const int raw = stored.value_or(0);
    OnboardingRestore restore{OnboardingStep::welcome, std::nullopt, false};
    // Has to be caught before the lookup, which rejects 2 and would send the user back to welcome.
    if (raw == 2) {
        // The engine step once had the number 2.
        restore.step = OnboardingStep::mode;
        restore.writeBack = rawValue(OnboardingStep::mode);
    } else if (auto step = onboardingStepFromRaw(raw)) {
        restore.step = *step;
    } else {
        restore.writeBack = rawValue(OnboardingStep::welcome);
    }
    // Taken from the resolved step, so an unknown number that fell back to welcome also counts as
    // a start.
    restore.sendsStarted = restore.step == OnboardingStep::welcome;
    return restore;
}

std::optional<QString> shortcutConflictMessage(std::uint16_t pttKeycode) {
    const Keycode key(pttKeycode);
    if (key == Keycode::rightCommand || key == Keycode::leftCommand) {
        return QStringLiteral("Super is used by most desktop shortcuts and may trigger accidental actions.");
    }
    if (key == Keycode::leftShift || key == Keycode::rightShift) {
        return QStringLiteral("Shift can interfere with normal typing while Pelm is active.");
    }
    if (key == Keycode::leftOption) {
        return QStringLiteral("Left Alt is commonly used for special characters. Right Alt is safer.");
    }
    return std::nullopt;
}

QString primaryFooterLabel(OnboardingStep step, bool hasConflict) {
    if (step == OnboardingStep::shortcut) {
        return hasConflict ? QStringLiteral("Use Right Alt") : QStringLiteral("Finish setup");
    }
    return step == OnboardingStep::welcome ? QStringLiteral("Get started") : QStringLiteral("Continue");
}

bool primaryFooterEnabled(OnboardingStep step, bool isSignedIn, const StoredEngineSettings& settings,
                          const std::set<QString>& installedModelIds) {
    if (step != OnboardingStep::mode) {
        return true;
    }
    if (!isSignedIn) {
        return false;
    }
    // For an engine mode other than local the first test settles it; only local needs its
    // offlineModelId among the installed models.
    return settings.mode != EngineMode::local || installedModelIds.contains(settings.offlineModelId);
}

OnboardingMotion onboardingMotion(OnboardingChange change, bool reducedMotion) {
    int duration = 0;
    switch (change) {
        case OnboardingChange::forward:
            duration = 380;
            break;
        case OnboardingChange::toCompletion:
            duration = 350;
            break;
        case OnboardingChange::back:
            duration = 320;
            break;
        case OnboardingChange::engineMode:
            duration = 500;
            break;
    }
    // Replaces the duration for each kind of change: forward gives {true, 380} normally and
    // {false, 150} here.
    if (reducedMotion) {
        // No spring and no movement: the new content only fades in, quickly.
        return {false, 150};
    }
    return {true, duration};
}

}  // namespace pelm
