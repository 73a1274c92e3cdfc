/*
 * Announces changes in derived readiness and counts the holds that rest the hotkeys. An input's
 * setter recomputes readiness_ and emits its own signal before announceReadiness() compares with
 * announced_.
 */
#include "app/controller/UiController.h"

#include <QPointer>

namespace pelm {

// Input fields are declared before readiness_, so they are initialised when it is computed.
UiController::UiController(QObject* parent)
    : QObject(parent), readiness_(computeReadiness(readinessInputs())), announced_(readiness_) {}

UiController::~UiController() = default;

QCoro::Task<std::shared_ptr<void>> UiController::holdHotkeys() {
    if (hotkeyHolds_++ == 0) {
        setHotkeysHeld(true);
    }
    // The deleter runs even for a null pointer, once the last copy goes. With two holds the
    // counter falls 2, 1, 0, and only 0 wakes the hotkeys.
    std::shared_ptr<void> hold{nullptr, [self = QPointer<UiController>(this)](void*) {
                                   if (self && --self->hotkeyHolds_ == 0) {
                                       self->setHotkeysHeld(false);
                                   }
                               }};
    // Nothing of this controller is touched after the wait.
    co_await hotkeyHoldInForce();
    co_return hold;
}

ReadinessInputs UiController::readinessInputs() const {
    return ReadinessInputs{
        .micPermissionGranted = micPermissionGranted_,
        .accessibilityGranted = accessibilityGranted_,
        .isSignedIn = isSignedIn_,
        .engineSettings = engineSettings_,
        .installedModelIds = installedModelIds_,
        .byokHasSTTKey = byokHasSTTKey_,
        .byokHasLLMKey = byokHasLLMKey_,
    };
}

// Each value is recorded before its signal, so a slot that re-enters through a setter announces
// the remaining differences and the outer call does not repeat them.
void UiController::announceReadiness() {
    if (replaceIfDifferent(announced_.setupIssues, readiness_.setupIssues)) {
        emit setupIssuesChanged();
    }
    if (replaceIfDifferent(announced_.engineReady, readiness_.engineReady)) {
        emit engineReadyChanged();
    }
    if (replaceIfDifferent(announced_.translationIsAvailable, readiness_.translationIsAvailable)) {
        emit translationIsAvailableChanged();
    }
    if (replaceIfDifferent(announced_.isTranslationModeEnabled, readiness_.isTranslationModeEnabled)) {
        emit isTranslationModeEnabledChanged();
    }
    if (replaceIfDifferent(announced_.preferredLocalModelId, readiness_.preferredLocalModelId)) {
        emit preferredLocalModelIdChanged();
    }
}

}  // namespace pelm
