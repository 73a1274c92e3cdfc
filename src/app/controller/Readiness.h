#pragma once
// The questions the screens ask about readiness, answered as pure functions of the controller's
// observable state, so the controller and its fake give the same answers from one rule.

#include <array>
#include <optional>
#include <set>

#include <QList>
#include <QString>

#include "app/controller/PelmSetupIssue.h"
#include "storage/StoredEngineSettings.h"

namespace pelm {

// What readiness depends on: observable members of the controller.
struct ReadinessInputs {
    bool micPermissionGranted = false;
    bool accessibilityGranted = false;
    bool isSignedIn = false;
    StoredEngineSettings engineSettings;
    std::set<QString> installedModelIds;
    // Whether the key store holds a key for the provider selected in `engineSettings`.
    bool byokHasSTTKey = false;
    bool byokHasLLMKey = false;
};

// Everything derived from ReadinessInputs.
struct Readiness {
    QList<PelmSetupIssue> setupIssues;
    bool engineReady = false;
    bool translationIsAvailable = false;
    bool isTranslationModeEnabled = false;
    QString preferredLocalModelId;

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

// The on-device models offered when the selected one is not installed, most preferred first.
inline constexpr std::array<const char*, 5> kLocalModelFallbackOrder{"base", "base.en", "small", "small.en",
                                                                     "large-v3-turbo"};

// The selected engine has what it needs: a signed-in user, and in mode "local" the selected model
// installed, in mode "byok" a speech-to-text key and, with clean-up on, a language-model key.
bool computeEngineReady(const ReadinessInputs& inputs);

// The open setup steps in their order: microphone, accessibility, then at most one for the mode (the
// account before anything else). At most three.
QList<PelmSetupIssue> computeSetupIssues(const ReadinessInputs& inputs);

// "server": yes; "local": no; "byok": while clean-up is on.
bool computeTranslationIsAvailable(const StoredEngineSettings& settings);

// The stored output mode is "translate" and translation is available.
bool computeTranslationModeEnabled(const StoredEngineSettings& settings);

// The first model of kLocalModelFallbackOrder that is installed, if any.
std::optional<QString> firstInstalledFallbackModel(const std::set<QString>& installedModelIds);

// The selected model when installed, else the first installed fallback, else "base".
QString computePreferredLocalModelId(const QString& selectedModelId,
                                     const std::set<QString>& installedModelIds);

Readiness computeReadiness(const ReadinessInputs& inputs);

}  // namespace pelm
