/*
 * Derives all readiness answers from one set of inputs and stores nothing. computeReadiness() runs
 * each rule over the same inputs, so its answers belong together. The engine-ready answer and the
 * setup issues share the model and key checks: for the three modes, the engine is ready exactly
 * when engineIssue() finds nothing. Missing microphone or accessibility permission adds an issue
 * but leaves engineReady unchanged.
 */
#include "app/controller/Readiness.h"

#include "whisper/WhisperModel.h"

namespace pelm {
namespace {

bool selectedModelInstalled(const ReadinessInputs& inputs) {
    // Only the selected id counts; another installed model does not make the engine ready.
    return inputs.installedModelIds.contains(inputs.engineSettings.offlineModelId);
}

bool ownKeysComplete(const ReadinessInputs& inputs) {
    // With clean-up off, a missing language-model key does not matter; the speech-to-text key is
    // needed either way.
    return inputs.byokHasSTTKey && (!inputs.engineSettings.byokLLMEnabled || inputs.byokHasLLMKey);
}

QString accountDetail(EngineMode mode) {
    switch (mode) {
        case EngineMode::server:
            return QStringLiteral("Required for Pelm Cloud.");
        case EngineMode::local:
            return QStringLiteral("Required for on-device transcription.");
        case EngineMode::byok:
            return QStringLiteral("Required before using your own providers.");
    }
    return {};
}

// The issue of the selected engine, when it has one.
std::optional<PelmSetupIssue> engineIssue(const ReadinessInputs& inputs) {
    const EngineMode mode = inputs.engineSettings.mode;
    // Sign-in is tested first and hides the mode's own issue: a signed-out user in local mode
    // without a model sees only "Sign in".
    if (!inputs.isSignedIn) {
        return PelmSetupIssue{PelmSetupIssue::Kind::account, QStringLiteral("Sign in"), accountDetail(mode)};
    }
    if (mode == EngineMode::local && !selectedModelInstalled(inputs)) {
        const auto model = WhisperModel::byId(inputs.engineSettings.offlineModelId);
        // An id that byId() does not know still yields an issue, titled "Download Selected".
        const QString name = model ? model->displayName : QStringLiteral("Selected");
        return PelmSetupIssue{PelmSetupIssue::Kind::engine, QStringLiteral("Download ") + name,
                              QStringLiteral("Required for on-device transcription.")};
    }
    if (mode == EngineMode::byok && !ownKeysComplete(inputs)) {
        return PelmSetupIssue{PelmSetupIssue::Kind::credentials, QStringLiteral("Complete provider setup"),
                              QStringLiteral("Add and test the required API keys.")};
    }
    return std::nullopt;
}

}  // namespace

bool computeEngineReady(const ReadinessInputs& inputs) {
    if (!inputs.isSignedIn) {
        return false;
    }
    switch (inputs.engineSettings.mode) {
        case EngineMode::server:
            return true;
        case EngineMode::local:
            return selectedModelInstalled(inputs);
        case EngineMode::byok:
            return ownKeysComplete(inputs);
    }
    // Reached only by a mode value outside the three enumerators, which counts as not ready.
    return false;
}

QList<PelmSetupIssue> computeSetupIssues(const ReadinessInputs& inputs) {
    QList<PelmSetupIssue> issues;
    if (!inputs.micPermissionGranted) {
        issues.append({PelmSetupIssue::Kind::microphone, QStringLiteral("Microphone access"),
                       QStringLiteral("Required to hear your dictation.")});
    }
    if (!inputs.accessibilityGranted) {
        issues.append({PelmSetupIssue::Kind::accessibility, QStringLiteral("Accessibility access"),
                       QStringLiteral("Required for global shortcuts and automatic pasting.")});
    }
    // Comes last, so the permission issues stay ahead of the engine's, and adds at most one entry.
    if (auto issue = engineIssue(inputs)) {
        issues.append(std::move(*issue));
    }
    return issues;
}

bool computeTranslationIsAvailable(const StoredEngineSettings& settings) {
    switch (settings.mode) {
        case EngineMode::server:
            return true;
        case EngineMode::local:
            return false;
        case EngineMode::byok:
            return settings.byokLLMEnabled;
    }
    return false;
}

bool computeTranslationModeEnabled(const StoredEngineSettings& settings) {
    // The stored choice is only read, never cleared: with "translate" stored, local mode gives
    // false and server mode gives true.
    return settings.outputMode == DictationOutputMode::translate && computeTranslationIsAvailable(settings);
}

std::optional<QString> firstInstalledFallbackModel(const std::set<QString>& installedModelIds) {
    // Walks the preference list, not the set, whose sorted order would say nothing about
    // preference: with "small" and "base.en" installed, the result is "base.en".
    for (const char* id : kLocalModelFallbackOrder) {
        const QString candidate = QString::fromLatin1(id);
        if (installedModelIds.contains(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

QString computePreferredLocalModelId(const QString& selectedModelId,
                                     const std::set<QString>& installedModelIds) {
    // An installed selection wins even when it is not in the fallback list.
    if (installedModelIds.contains(selectedModelId)) {
        return selectedModelId;
    }
    // With nothing installed this names the default model, so a caller must not take the returned
    // id as proof of an installed model.
    return firstInstalledFallbackModel(installedModelIds)
        .value_or(QString::fromLatin1(WhisperModel::defaultId.data(),
                                      static_cast<qsizetype>(WhisperModel::defaultId.size())));
}

// The preferred model does not feed into engineReady. In local mode, signed in, with "small"
// selected and only "base" installed, preferredLocalModelId is "base" while engineReady stays
// false and the issue asks for the selected model.
Readiness computeReadiness(const ReadinessInputs& inputs) {
    return Readiness{
        .setupIssues = computeSetupIssues(inputs),
        .engineReady = computeEngineReady(inputs),
        .translationIsAvailable = computeTranslationIsAvailable(inputs.engineSettings),
        .isTranslationModeEnabled = computeTranslationModeEnabled(inputs.engineSettings),
        .preferredLocalModelId =
            computePreferredLocalModelId(inputs.engineSettings.offlineModelId, inputs.installedModelIds),
    };
}

}  // namespace pelm
