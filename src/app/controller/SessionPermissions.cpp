// SessionController: the microphone and Accessibility permissions, the event tap and the conflict
// warning of the hands-free shortcut.

#include <exception>
#include <utility>

#include "app/controller/ControllerLogging.h"
#include "app/controller/SessionController.h"
#include "core/Sleep.h"

namespace pelm {
namespace {

// Connects the permissions to the key watching that depends on them. Stored bindings are built
// into typed ones and handed to the hotkey engine and the tap, while permission answers update the
// observable flags and, once Accessibility is granted, lead to startTap. A tap has two stages:
// startingTap_ points at it while its start is suspended, and tap_ owns it once it runs. Waits can
// outlive the controller, so members are touched afterwards only if the QPointer still holds.
struct BuiltBindings {
    PTTBinding ptt;
    WandBinding wand;
    HandsFreeBinding combo;
};

BuiltBindings build(const StoredBindings& b) {
    return {PTTBinding{Keycode(b.pttKeycode), b.pttMinHoldMs},
            WandBinding{ModifierMask(b.wandModifiers), Keycode(b.wandKeycode)},
            HandsFreeBinding{ModifierMask(b.comboModifiers), Keycode(b.comboKeycode),
                             b.handsFreeSilenceTimeoutMs}};
}

}  // namespace

// Engine and running tap get the same three values, so both judge keys alike. A tap still starting
// is not updated here; startTap reads the bindings again when its start returns. The conflict
// check runs as its own task, so the caller does not wait for it.
void SessionController::applyBindings(const StoredBindings& bindings) {
    const BuiltBindings built = build(bindings);
    engine_.updateBindings(built.ptt, built.wand, built.combo);
    if (tap_) {
        tap_->updateBindings(built.ptt, built.wand, built.combo);
    }
    tasks_.launch(updateConflictWarning(built.combo));
}

void SessionController::setHotkeysHeld(bool held) {
    // Either pointer may be null, and both are before the first start. Including the starting tap
    // means a hold set or lifted during its start is not lost.
    for (EventTap* tap : {tap_.get(), startingTap_}) {
        if (tap != nullptr) {
            tap->setHeld(held);
        }
    }
}

QCoro::Task<> SessionController::hotkeyHoldInForce() {
    // A tap still starting already follows the hold (setHotkeysHeld) and applies it before it reports live.
    EventTap* tap = tap_ ? tap_.get() : startingTap_;
    // With no tap at all there is nothing to wait for, and this returns at once.
    if (tap != nullptr) {
        co_await tap->watchInForce();
    }
}

QCoro::Task<> SessionController::updateConflictWarning(HandsFreeBinding binding) {
    const QPointer<SessionController> self(this);
    // Only the answer for the bindings applied last may land.
    const std::uint64_t generation = ++conflictGeneration_;
    std::optional<QString> warning = co_await conflictDetector_.conflict(binding);
    // Two quick changes take, say, 7 and 8. If the answer for 7 comes last, it finds the counter
    // at 8 and is dropped.
    if (self && generation == conflictGeneration_) {
        setHotkeyConflictWarning(std::move(warning));
    }
}

QCoro::Task<> SessionController::startTap() {
    // Both stages are checked because start() suspends: a second call during that wait, from a
    // permission refresh for example, would otherwise build a second tap on the same engine.
    if (tap_ || startingTap_ != nullptr) {
        co_return;
    }
    const QPointer<SessionController> self(this);
    const BuiltBindings built = build(bindings());
    auto tap = std::make_unique<EventTap>(engine_, deps_.makeKeyboardTap(), deps_.clock, built.ptt,
                                          built.wand, built.combo);
    tap->setHeld(hotkeysHeld());
    // Published before the wait so that setHotkeysHeld and hotkeyHoldInForce can reach the tap.
    // This coroutine still owns it, so the raw pointer is valid only until the start has ended.
    startingTap_ = tap.get();
    std::optional<QString> failure;
    try {
        co_await tap->start();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    // Cleared on success and failure alike. After a failure the local unique_ptr destroys the tap
    // on return, and with both pointers empty a later call may try again.
    startingTap_ = nullptr;
    if (failure) {
        qCCritical(lcSessionController, "event tap failed: %s", qUtf8Printable(*failure));
        trace(QLatin1String("tap-FAILED: ") + *failure);
        co_return;
    }
    // Bindings changed while it started reach it now (holds reached it as they came).
    const BuiltBindings current = build(bindings());
    tap->updateBindings(current.ptt, current.wand, current.combo);
    tap_ = std::move(tap);
    qCInfo(lcSessionController) << "event tap started";
    trace(QStringLiteral("tap-started"));
}

QCoro::Task<> SessionController::refreshPermissions() {
    const QPointer<SessionController> self(this);
    const bool trusted = co_await accessibilityPermission_.isTrusted();
    if (!self) {
        co_return;
    }
    const MicrophoneAuthorization microphone = deps_.microphoneAccess.status();
    permissionTrace_.write(QStringLiteral("refresh"), trusted, microphone);
    // Only a change is acted on, since this runs at each activation of the application: a grant is
    // reported and the tap started once, not every time the user comes back.
    if (trusted != accessibilityGranted()) {
        setAccessibilityGranted(trusted);
        if (trusted) {
            deps_.analytics.accessibilityEnabled();
            co_await startTap();
            if (!self) {
                co_return;
            }
        }
    }
    const bool microphoneGranted = microphone == MicrophoneAuthorization::authorized;
    if (microphoneGranted != micPermissionGranted()) {
        setMicPermissionGranted(microphoneGranted);
        if (microphoneGranted) {
            deps_.analytics.permissionGranted();
        }
    }
}

QCoro::Task<> SessionController::runPermissionRefreshLoop(QPointer<SessionController> self,
                                                          AsyncStream<bool> activations,
                                                          std::stop_token stop) {
    while (true) {
        const std::optional<bool> activation = co_await activations.next(stop);
        if (!activation || !self || stop.stop_requested()) {
            co_return;
        }
        // Awaited inside the loop, so refreshes started here never overlap; the next activation is
        // taken when this one is done.
        co_await self->refreshPermissions();
    }
}

void SessionController::requestMicrophone() {
    tasks_.launch(askForMicrophone());
}

QCoro::Task<> SessionController::askForMicrophone() {
    const QPointer<SessionController> self(this);
    switch (deps_.microphoneAccess.status()) {
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied:
            setMicPermissionGranted(false);
            deps_.analytics.permissionDenied();
            // Linux has no microphone privacy pane: the readiness list shows the missing permission.
            qCInfo(lcSessionController) << "microphone access denied; no privacy pane to open";
            co_return;
        case MicrophoneAuthorization::notDetermined: {
            // Only an undecided permission leads to a request. The settled states above and below
            // just bring the flag up to date.
            const bool granted = co_await deps_.microphoneAccess.request();
            if (!self) {
                co_return;
            }
            setMicPermissionGranted(granted);
            if (granted) {
                deps_.analytics.permissionGranted();
            } else {
                deps_.analytics.permissionDenied();
                qCInfo(lcSessionController) << "microphone access refused; no privacy pane to open";
            }
            co_return;
        }
        case MicrophoneAuthorization::authorized:
            setMicPermissionGranted(true);
            co_return;
    }
}

void SessionController::requestAccessibility() {
    tasks_.launch(askForAccessibility());
}

QCoro::Task<> SessionController::askForAccessibility() {
    const QPointer<SessionController> self(this);
    co_await accessibilityPermission_.prompt();
    if (!self) {
        co_return;
    }
    const bool trusted = co_await accessibilityPermission_.isTrusted();
    if (!self) {
        co_return;
    }
    // Read after the waits, not before: if a refresh noticed the grant meanwhile, the flag is
    // already true and the grant is not reported twice.
    const bool was = accessibilityGranted();
    setAccessibilityGranted(trusted);
    if (trusted && !was) {
        deps_.analytics.accessibilityEnabled();
    }
    if (trusted) {
        // Called even if the permission was known before, which gives a tap that failed earlier
        // another try. With a tap running or starting it returns at once.
        co_await startTap();
        co_return;
    }
    // Linux has no Accessibility privacy pane: the readiness list shows the missing permission.
    qCInfo(lcSessionController) << "keys cannot be watched here; no privacy pane to open";
    launchDetached(recheckAccessibilityLater(self, deps_.clock), lcSessionController());
}

// The clock is passed by itself because the controller may be gone before the sleep ends; self is
// looked at only afterwards. The clock must outlive the sleep.
QCoro::Task<> SessionController::recheckAccessibilityLater(QPointer<SessionController> self, Clock& clock) {
    co_await sleepFor(clock, kAccessibilityRecheck);
    if (self) {
        co_await self->refreshPermissions();
    }
}

}  // namespace pelm
