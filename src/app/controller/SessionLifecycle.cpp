// SessionController: start-up, the hotkey loop, the cloud gateway's connection and shutdown.

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QScopeGuard>

#include "app/controller/Completion.h"
#include "app/controller/ControllerLogging.h"
#include "app/controller/SessionController.h"

namespace pelm {
namespace {

// Lets `task` run on and returns once it has ended or `limit` has passed; whether it ended.
QCoro::Task<bool> endsWithin(QCoro::Task<> task, Clock& clock, Clock::Duration limit, const char* what) {
    auto done = std::make_shared<Completion>();
    launchDetached(completeWhenDone(std::move(task), done, what), lcSessionController());
    const bool ended = co_await done->waitFor(clock, limit);
    if (!ended) {
        qCWarning(lcSessionController, "%s still running at shutdown; not waited for", what);
    }
    co_return ended;
}

}  // namespace

QCoro::Task<> SessionController::bootstrap() {
    const QPointer<SessionController> self(this);
    const bool trusted = co_await accessibilityPermission_.isTrusted();
    if (!self) {
        co_return;
    }
    setAccessibilityGranted(trusted);
    trace(QStringLiteral("bootstrap-initial"));
    setMicPermissionGranted(deps_.microphoneAccess.status() == MicrophoneAuthorization::authorized);

    QStringList terms = co_await deps_.dictionaryStore.all();
    if (!self) {
        co_return;
    }
    setDictionary(std::move(terms));
    QList<HistoryEntry> entries = co_await deps_.historyStore.all();
    if (!self) {
        co_return;
    }
    setHistory(std::move(entries));
    const StoredBindings bindings = co_await deps_.bindingStore.current();
    if (!self) {
        co_return;
    }
    setBindings(bindings);
    StoredEngineSettings settings = co_await deps_.engineSettingsStore.current();
    if (!self) {
        co_return;
    }
    setEngineSettings(std::move(settings));
    setInstalledModelIds(installedLocalModelIds());
    co_await selectInstalledLocalModelWhenNeeded();
    if (!self) {
        co_return;
    }
    applyBindings(this->bindings());
    co_await refreshSignedInState();
    if (!self) {
        co_return;
    }
    // The screens' key questions are answered from this state, never from the key store directly.
    co_await refreshKeyPresence();
    if (!self) {
        co_return;
    }
    setAuthStateResolved(true);

    if (engineSettings().mode == EngineMode::server) {
        co_await connectServerMode();
    } else {
        co_await refreshSignedInState();
    }
    if (!self) {
        co_return;
    }
    tasks_.launch(runHotkeyLoop(self, hotkeyLoopStop_.get_token()));
    if (accessibilityGranted()) {
        co_await startTap();
        if (!self) {
            co_return;
        }
    }
    auto [activations, announce] = AsyncStream<bool>::make();
    connect(&deps_.activity, &ApplicationActivity::becameActive, this,
            [announce = std::move(announce)]() mutable { announce.yield(true); });
    tasks_.launch(runPermissionRefreshLoop(self, std::move(activations), hotkeyLoopStop_.get_token()));
}

QCoro::Task<> SessionController::runHotkeyLoop(QPointer<SessionController> self, std::stop_token stop) {
    // Each event is handled in its turn, once the one before has been: a stop queued behind a start runs
    // after that start has returned. The loop itself never waits for a turn, so a press is seen at once.
    auto before = std::make_shared<Completion>();
    before->complete();
    while (self && !stop.stop_requested()) {
        const std::optional<HotkeyEvent> event = co_await self->engine_.events().next(stop);
        if (!event || !self || stop.stop_requested()) {
            co_return;
        }
        self->trace(QLatin1String("hotkey-event: ") + toString(*event));
        auto turn = std::make_shared<Completion>();
        if (const auto* start = std::get_if<SessionStart>(&*event)) {
            self->tasks_.launch(
                completeWhenDone(startInTurn(self, *start, before, stop), turn, "hotkey start"));
        } else if (std::holds_alternative<SessionStop>(*event)) {
            self->tasks_.launch(completeWhenDone(stopInTurn(self, before, stop), turn, "hotkey stop"));
        } else {
            turn = before;
        }
        before = std::move(turn);
    }
}

QCoro::Task<> SessionController::startInTurn(QPointer<SessionController> self, SessionStart start,
                                             std::shared_ptr<Completion> before, std::stop_token stop) {
    // However this start ends, its press waits no more: a microphone it still keeps closes.
    const auto waitsNoMore = qScopeGuard([self, gesture = start.gesture] {
        if (self) {
            self->waitingPresses_.remove(gesture);
        }
    });
    if (!before->isComplete()) {
        // The start before is still under way (the focus taken, a slow microphone): the user speaks from
        // this press on, so the microphone records now and its words go first once this start's turn comes.
        self->trace(QLatin1String("hotkey-start waits for the start before gesture=") +
                    QString::number(static_cast<qulonglong>(start.gesture)));
        co_await self->waitForTurn(start, *before, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
    co_await self->beginGestureSession(start, stop);
    // Let go early, it still ends its turn only after the one before: its stop must not reach that start.
    co_await before->wait(stop);
}

QCoro::Task<> SessionController::stopInTurn(QPointer<SessionController> self,
                                            std::shared_ptr<Completion> before, std::stop_token stop) {
    co_await before->wait(stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // Begun and left to finish on its own: the next press is seen while the dictation before finishes.
    self->tasks_.launch(endSessionOf(self, StopCause::user));
}

QCoro::Task<> SessionController::waitForTurn(SessionStart start, Completion& before, std::stop_token stop) {
    if (!waitingPresses_.contains(start.gesture)) {
        const QPointer<SessionController> self(this);
        // Shown as listening while its key is held; the release stops its microphone.
        waitingPresses_.add(start.gesture, start.source, engine_.ownershipEnds(start.gesture));
        std::unique_ptr<AudioCapture> capture = co_await openMicrophoneAhead();
        if (!self) {
            co_return;
        }
        waitingPresses_.keepRecording(start.gesture, std::move(capture));
    }
    co_await before.wait(stop);
}

QCoro::Task<> SessionController::beginGestureSession(SessionStart start, std::stop_token stop) {
    const QPointer<SessionController> self(this);
    const QString gesture = QString::number(static_cast<qulonglong>(start.gesture));
    // One dictation at a time: a press made while the one before finishes (its text still on the way)
    // starts once that one is over, instead of being refused while its key is still held.
    if (const std::shared_ptr<ActiveSession> finishing = active_; finishing && finishing->stopping) {
        // A hands-free dictation that stopped by itself may have done so unseen: the toggle meant to stop it.
        if (start.source == SessionSource::handsFree && finishing->source() == SessionSource::handsFree &&
            finishing->stopCause == StopCause::byItself) {
            trace(
                QLatin1String("hotkey-start taken as the stop of the hands-free dictation before gesture=") +
                gesture);
            engine_.endGesture(start.gesture);
            co_return;
        }
        trace(QLatin1String("hotkey-start waits for the dictation before to end gesture=") + gesture);
        // The user speaks from the press on: the microphone records now (unless it has since the press)
        // until the key is let go, and what it heard is sent first once this dictation starts. The
        // dictation before no longer records.
        co_await waitForTurn(start, finishing->ended(), stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
    std::unique_ptr<AudioCapture> recorded = waitingPresses_.takeRecording(start.gesture);
    const bool letGo = !engine_.stillOwns(start.gesture);
    if (letGo && !recorded) {
        trace(
            QLatin1String("hotkey-start dropped: gesture ended before its turn, nothing recorded gesture=") +
            gesture);
        co_return;
    }
    if (letGo) {
        trace(
            QLatin1String("hotkey-start let go before its turn: dictates what it heard until then gesture=") +
            gesture);
    }
    co_await beginSession(start.source, start.gesture, std::move(recorded));
    if (!self) {
        co_return;
    }
    // Its key is up already: it stops as soon as it has started, before the bubble shows it listening.
    if (const std::shared_ptr<ActiveSession> begun = active_;
        letGo && begun && begun->gesture() == start.gesture) {
        tasks_.launch(endSessionOf(self, StopCause::user));
    }
    waitingPresses_.remove(start.gesture);
}

QCoro::Task<std::unique_ptr<AudioCapture>> SessionController::openMicrophoneAhead() {
    std::unique_ptr<AudioCapture> capture;
    // Without the permission the start asks for it first.
    if (deps_.microphoneAccess.status() == MicrophoneAuthorization::authorized) {
        try {
            capture = deps_.makeCapture();
            co_await capture->start();
        } catch (const std::exception& error) {
            qCInfo(lcSessionController, "microphone not opened ahead of the start: %s", error.what());
            capture.reset();
        }
    }
    co_return capture;
}

void SessionController::clearGatewayError() {
    if (dictationState() == SessionUIState::error(kGatewayConnectFailed)) {
        setUiState(SessionUIState::idle());
    }
}

QCoro::Task<> SessionController::connectServerMode() {
    const QPointer<SessionController> self(this);
    co_await refreshSignedInState();
    if (!self || gatewayStarted_ || deps_.gateway == nullptr) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await deps_.gateway->start();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        qCCritical(lcSessionController, "gateway start failed: %s", qUtf8Printable(*failure));
        // Shown without a timer: dictations are refused until a later start succeeds or the mode changes.
        setUiState(SessionUIState::error(kGatewayConnectFailed));
        co_return;
    }
    gatewayStarted_ = true;
    trace(QStringLiteral("gateway-started"));
    clearGatewayError();
}

QCoro::Task<bool> SessionController::waitForInjection(InjectionInFlight injection, TextInjector injector,
                                                      Clock& clock, Clock::Duration limit) {
    if (injection.typingTime == Clock::Duration::zero()) {
        co_return co_await injection.ended->waitFor(clock, limit);
    }
    // A text typed key by key: the waits before its typing begins, and the typing at its pace, come on top.
    const Clock::TimePoint start = clock.now();
    const Clock::TimePoint paced = start + limit + longestWaitBeforeTyping + injection.typingTime;
    const Clock::TimePoint outer =
        start + limit + longestWaitBeforeTyping + kTypingSlowdownAllowance * injection.typingTime;
    Clock::TimePoint deadline = paced;
    while (true) {
        const Clock::Duration left = std::max(Clock::Duration::zero(), deadline - clock.now());
        if (co_await injection.ended->waitFor(clock, left)) {
            co_return true;
        }
        // Past its pace: on while a character went out lately, never past the outer bound.
        const std::optional<Clock::TimePoint> typed = injector.lastTyped();
        const Clock::TimePoint now = clock.now();
        if (now >= outer || !typed || *typed < start || now - *typed >= kTypingStallLimit) {
            co_return false;
        }
        deadline = std::min(outer, *typed + kTypingStallLimit);
    }
}

QCoro::Task<> SessionController::shutdown() {
    const QPointer<SessionController> self(this);
    Clock& clock = deps_.clock;
    const Clock::TimePoint deadline = clock.now() + kShutdownLimit;
    auto remaining = [&clock, deadline] {
        return std::max(Clock::Duration::zero(), deadline - clock.now());
    };
    stopOnboardingMicMeter();
    hotkeyLoopStop_.request_stop();
    lifetimeStop_.request_stop();
    if (tap_) {
        tap_->stop();
        tap_.reset();
    }

    if (const std::shared_ptr<ActiveSession> session = active_) {
        session->stopping = true;
        const Clock::Duration stopLimit = remaining();
        co_await endsWithin(session->stop(), clock, stopLimit, "dictation stop");
        if (!self) {
            co_return;
        }
        const Clock::Duration runLimit = remaining();
        const bool runEnded = co_await session->runEnded().waitFor(clock, runLimit);
        if (!self) {
            co_return;
        }
        if (!runEnded) {
            qCWarning(lcSessionController) << "engine still running at shutdown; cancelled";
            session->engine().cancel();
        }
        session->levelWatcherStop.request_stop();
        // The final text may come with the run's end: it is recorded and typed before the program exits.
        session->endEventConsumption();
        co_await session->consumerEnded().waitFor(clock, remaining());
        if (!self) {
            co_return;
        }
        if (active_ == session) {
            active_.reset();
        }
        session->ended().complete();
    }
    // Typing takes a while (a paste gives the clipboard back after a delay); the exit waits for it. A text
    // typed key by key may begin just before the bound, after a paste nobody fetched and a wait for the
    // keyboard: it is waited for while it advances, so that the exit never cuts it short.
    for (const InjectionInFlight& injection : std::vector(injectionsInFlight_)) {
        const bool ended = co_await waitForInjection(injection, deps_.injector, clock, remaining());
        if (!self) {
            co_return;
        }
        if (!ended) {
            qCWarning(lcSessionController) << "injection still running at shutdown; not waited for";
        }
    }
    if (gatewayStarted_ && deps_.gateway != nullptr) {
        const Clock::Duration gatewayLimit = remaining();
        co_await endsWithin(deps_.gateway->stop(), clock, gatewayLimit, "gateway stop");
    }
}

}  // namespace pelm
