// SessionController: the first-run microphone meter.

#include <exception>
#include <utility>

#include "app/controller/ControllerLogging.h"
#include "app/controller/Observable.h"
#include "app/controller/SessionController.h"

namespace pelm {

// Runs the live microphone level shown during first-run setup. A start settles the permission,
// opens a recording whose listener feeds a stream, and launches a loop that copies the levels into
// the observable amplitude or turns a negative one into an error text. meterGeneration_ holds this
// together: starts and stops raise it, so a coroutine that wakes with an older number leaves the
// newer meter alone.
void SessionController::setOnboardingAmplitude(float level) {
    if (replaceIfDifferent(onboardingAmplitude_, level)) {
        emit onboardingAmplitudeChanged();
    }
}

void SessionController::setOnboardingMicError(std::optional<QString> text) {
    if (replaceIfDifferent(onboardingMicError_, std::move(text))) {
        emit onboardingMicErrorChanged();
    }
}

QString SessionController::onboardingInputDeviceName() const {
    return deps_.inputDevices.defaultInputName().value_or(QStringLiteral("Default microphone"));
}

void SessionController::stopOnboardingMicMeter() {
    ++meterGeneration_;  // a start still waiting for the permission answer gives up
    if (meterTaskStop_) {
        meterTaskStop_->request_stop();
        meterTaskStop_.reset();
    }
    // The recording goes before the listener: record() was given a reference to that listener,
    // which must outlive it.
    meterRecording_.reset();
    meterListener_.reset();
    setOnboardingAmplitude(0);
}

QCoro::Task<> SessionController::startOnboardingMicMeter() {
    const QPointer<SessionController> self(this);
    stopOnboardingMicMeter();
    // Raised a second time after the stop above: from 4, the stop makes it 5 and this start owns
    // 6.
    const std::uint64_t generation = ++meterGeneration_;
    setOnboardingMicError(std::nullopt);
    switch (deps_.microphoneAccess.status()) {
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied:
            setMicPermissionGranted(false);
            setOnboardingMicError(QStringLiteral("Enable microphone access in System Settings."));
            co_return;
        case MicrophoneAuthorization::notDetermined: {
            const bool granted = co_await deps_.microphoneAccess.request();
            // The question can stay open for long. If the meter was stopped or started again
            // meanwhile, the number has moved on and this start gives up.
            if (!self || meterGeneration_ != generation) {
                co_return;
            }
            setMicPermissionGranted(granted);
            if (!granted) {
                setOnboardingMicError(QStringLiteral("Microphone access wasn't granted."));
                co_return;
            }
            break;
        }
        case MicrophoneAuthorization::authorized:
            setMicPermissionGranted(true);
            break;
        default:
            setOnboardingMicError(QStringLiteral("The microphone is unavailable."));
            co_return;
    }
    if (meterGeneration_ != generation || meterRecording_) {
        co_return;
    }
    // One slot holding the newest level, so a slow reader shows the present loudness and not a
    // backlog.
    auto [levels, sink] = AsyncStream<float>::make(Buffering::newest(1));
    auto listener = std::make_unique<MeterListener>(std::move(sink));
    try {
        meterRecording_ = deps_.microphone.record(*listener);
    } catch (const std::exception& error) {
        qCCritical(lcSessionController, "onboarding mic meter failed: %s", error.what());
        setOnboardingMicError(QStringLiteral("Pelm couldn't start the selected microphone."));
        co_return;
    }
    // Kept only once recording has begun. Moving the unique_ptr leaves the listener at the same
    // address, so the reference held by the recording stays good.
    meterListener_ = std::move(listener);
    meterTaskStop_.emplace();
    tasks_.launch(followMeterLevels(self, std::move(levels), generation, meterTaskStop_->get_token()));
}

QCoro::Task<> SessionController::followMeterLevels(QPointer<SessionController> self,
                                                   AsyncStream<float> levels, std::uint64_t generation,
                                                   std::stop_token stop) {
    while (true) {
        const std::optional<float> level = co_await levels.next(stop);
        if (!level || !self || stop.stop_requested() || self->meterGeneration_ != generation) {
            co_return;
        }
        // Zero and above are loudness; negative values are the listener's failure codes. After a
        // failure the loop keeps reading, and the error text stays until the next start clears it.
        if (*level >= 0) {
            self->setOnboardingAmplitude(*level);
            continue;
        }
        qCCritical(lcSessionController, "onboarding mic meter failed");
        self->setOnboardingMicError(*level == MeterListener::kNoUsableSource
                                        ? QStringLiteral("No audio input device was found.")
                                        : QStringLiteral("Pelm couldn't start the selected microphone."));
        self->setOnboardingAmplitude(0);
    }
}

}  // namespace pelm
