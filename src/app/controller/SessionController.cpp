/*
 * Runs one dictation at a time, from the press to the text in the application. beginSession checks
 * settings, keys, permission and microphone; beginRecording then launches the tasks that feed the
 * engine, watch the levels and consume events. ingest turns those events into shown text, a
 * history entry and an injection, and endSession stops the dictation and chooses its outcome.
 * startInFlight_ and then active_ refuse a second start until the first has ended. The coroutines
 * can outlast the controller, so they hold a QPointer and test it after a wait before they touch
 * members.
 */
#include "app/controller/SessionController.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QUuid>

#include "app/controller/ControllerLogging.h"
#include "app/controller/DictationRules.h"
#include "core/Sleep.h"
#include "inject/InjectionError.h"
#include "storage/TranslationLanguages.h"

namespace pelm {
namespace {

// Joins several lambdas into one callable for std::visit, which picks the overload by the
// alternative held. An alternative that no lambda accepts is a compile error, so a new event type
// cannot go unnoticed in ingest.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Lets Overloaded{...} take its template arguments from the lambdas, whose types cannot be written
// out.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

const QString kNoAudioMessage = QStringLiteral("No audio detected — check your microphone input");
const QString kEngineFailedMessage = QStringLiteral("Transcription failed — try again");
const QString kNoMicrophoneMessage = QStringLiteral("No microphone — reconnect your headset");
constexpr qsizetype kPreviewCharacters = 40;

QString boolText(bool value) {
    return QLatin1String(value ? "true" : "false");
}

// Used by the injection trace lines, which so carry the start of a long dictated text and not the
// whole of it.
QString quotedPreview(const QString& text) {
    return QLatin1Char('"') + leadingCharacters(text, kPreviewCharacters) + QLatin1Char('"');
}

}  // namespace

// Members are initialised in the order the class declares them, and several read deps_ after the
// parameter was moved into it, so deps_ has to stay declared ahead of them. The waitingPresses_
// callback calls the base class setter on purpose: it refreshes what is shown and leaves
// dictationState_ alone.
SessionController::SessionController(SessionControllerDependencies dependencies, QObject* parent)
    : UiController(parent)
    , deps_(std::move(dependencies))
    , permissionTrace_(deps_.traceFolder)
    , engine_(PTTBinding::defaults(), WandBinding::defaults(), HandsFreeBinding::defaults())
    , accessibilityPermission_(deps_.inputAccess)
    , conflictDetector_(deps_.shortcutProbe)
    , waitingPresses_([this] { UiController::setUiState(waitingPresses_.shown(dictationState_)); })
    , tasks_(lcSessionController()) {}

// Stops are requested here but not waited for. The two optional stop sources are empty until a
// first recording or a first error has filled them, hence the tests.
SessionController::~SessionController() {
    lifetimeStop_.request_stop();
    hotkeyLoopStop_.request_stop();
    if (active_) {
        active_->levelWatcherStop.request_stop();
        active_->abandon();
    }
    if (watchdogStop_) {
        watchdogStop_->request_stop();
    }
    if (errorClearStop_) {
        errorClearStop_->request_stop();
    }
}

// Two states are kept: dictationState_ is the dictation's own, and the base class holds what the
// user sees after waitingPresses_ has had its say. Code that decides about the running dictation
// reads the first, and the refusal in beginSession reads the second.
void SessionController::setUiState(SessionUIState state) {
    dictationState_ = std::move(state);
    UiController::setUiState(waitingPresses_.shown(dictationState_));
}

// Both permission states are read at the moment of writing, so each trace line shows what was
// granted when its event happened.
void SessionController::trace(const QString& reason) const {
    permissionTrace_.write(reason, accessibilityGranted(), deps_.microphoneAccess.status());
}

// ---- The running dictation ----

void SessionController::resetDictation(DictationStart start) {
    // Called once the microphone is open and before the engine is made. A start that fails earlier
    // therefore leaves the texts of the previous dictation in place.
    setInterimText(QString());
    setFinalText(QString());
    setAmplitude(0);
    setMicLive(false);
    capturedFocus_ = std::move(start.focus);
    pressInstant_ = start.pressInstant;
    sessionAnalyticsMode_ = std::move(start.analyticsMode);
    // These two flags let one text through per dictation, the first to the injector and the second
    // to the history. If they were not cleared, the next dictation's text would be dropped as a
    // duplicate.
    injectedThisSession_ = false;
    recordedThisSession_ = false;
    answerOnlyInHistory_ = start.answerOnlyInHistory;
    answerKeptInHistory_ = false;
    sawFirstInterim_ = false;
    // showEngineError ignores an error while one is stored, so an old one left here would silence
    // the first error of the new dictation.
    engineError_.reset();
    // The peak only rises during a dictation. A value carried over would hide a silent microphone
    // from the watchdog and from the no-audio check in endSession.
    sessionPeakAmplitude_ = 0;
    sessionHadError_ = false;
}

// Takes ownership of a running capture and an engine, starts the session's tasks and only then
// publishes the session in active_. The caller has reset the per-dictation members already.
void SessionController::beginRecording(std::unique_ptr<AudioCapture> capture,
                                       std::unique_ptr<SessionEngine> engine,
                                       std::shared_ptr<AudioAccumulator> recorder, SessionSource source,
                                       GestureId gesture) {
    // Shared with the tasks launched below, so capture and engine stay alive until the last of
    // them lets go, even after endSession has cleared active_.
    auto session = std::make_shared<ActiveSession>(source, gesture, std::move(capture), std::move(engine),
                                                   std::move(recorder));
    const QPointer<SessionController> self(this);
    // The callback holds the QPointer and a copy of the source, so an event that arrives after the
    // controller is gone is dropped.
    ActiveSession::startEventConsumer(tasks_, session, [self, source](const TranscriptEvent& event) {
        if (self) {
            self->ingest(event, source);
        }
    });
    ActiveSession::startFramePump(tasks_, session);
    // The cloud engine hears the end of speech itself; the others stop on silence.
    std::optional<SilenceWatch> silence;
    if (session->engine().kind() != SessionEngine::Kind::cloud) {
        silence.emplace(deps_.clock.now(), std::chrono::milliseconds(bindings().handsFreeSilenceTimeoutMs));
    }
    tasks_.launch(watchLevels(self, session, silence, deps_.clock, session->levelWatcherStop.get_token()));
    ActiveSession::startRun(tasks_, session);

    // The length sent to the analytics counts from here, not from the press, so the time spent on
    // checks and on opening the microphone is left out.
    sessionStartInstant_ = deps_.clock.now();
    setUiState(SessionUIState::recording(source));
    active_ = std::move(session);
    // A stop source that was once requested stays so. The old watchdog is therefore told to stop
    // and a new source made for this dictation; reusing the old one would end the new watchdog at
    // once.
    if (watchdogStop_) {
        watchdogStop_->request_stop();
    }
    watchdogStop_.emplace();
    tasks_.launch(stopWithoutAudio(self, deps_.clock, watchdogStop_->get_token()));
}

// Builds the engine from the request and passes all on to the overload above. If the engine cannot
// be made, the exception goes up to beginSession, which reports it.
void SessionController::beginRecording(const EngineRequest& request, std::unique_ptr<AudioCapture> capture,
                                       std::shared_ptr<AudioAccumulator> recorder, GestureId gesture) {
    beginRecording(std::move(capture), deps_.engines.make(request), std::move(recorder), request.source,
                   gesture);
}

QCoro::Task<> SessionController::watchLevels(QPointer<SessionController> self,
                                             std::shared_ptr<ActiveSession> session,
                                             std::optional<SilenceWatch> silence, Clock& clock,
                                             std::stop_token stop) {
    // The loop ends when the stream has no further level, either because the stop was requested or
    // because the capture ended; the code after the loop tells the two apart.
    while (auto level = co_await session->capture().amplitudeStream().next(stop)) {
        // endSession requests this stop just before it sets the amplitude to zero. Without the
        // test, a level that was already on its way would light the meter again after the end.
        if (!self || stop.stop_requested()) {
            co_return;
        }
        self->noteSessionAmplitude(*level);
        // The silence watch is built for each engine other than the cloud one, whatever the
        // source. It is consulted for hands-free dictations alone, so a pause while a key is held
        // does not end the recording.
        if (!silence || session->source() != SessionSource::handsFree) {
            continue;
        }
        if (silence->silentTooLong(*level, clock.now())) {
            // The watcher has to return after this wait: the session is over and the controller
            // may be gone, so neither may be used for another round.
            co_await self->endSession(StopCause::byItself);
            co_return;
        }
    }
    // The levels end with the capture: by the stop, or because the microphone was lost.
    if (self && !stop.stop_requested() && session->capture().failure()) {
        co_await self->endAfterLostMicrophone(std::move(session));
    }
}

// Ends the dictation through the normal stop, so that text already spoken is still delivered, and
// then puts the microphone's message in place of the outcome that endSession chose.
QCoro::Task<> SessionController::endAfterLostMicrophone(std::shared_ptr<ActiveSession> session) {
    if (session->stopping || active_ != session) {
        co_return;  // a stop has it in hand already
    }
    // The caller has tested that a failure is present, which the dereference relies on. The copy
    // keeps it readable here whatever becomes of the session.
    const CaptureError failure = *session->capture().failure();
    // The capture's sentence for the user; its technical reason goes to the log.
    const std::string_view message = failure.userMessage();
    // A string_view need not end in a zero byte, so its length is passed along. The QString is a
    // copy of its own and outlives the wait below.
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    qCCritical(lcSessionController, "microphone lost during the dictation: %s", failure.what());
    // Noted before endSession, because that sends sessionHadError_ with the closing analytics
    // event; noted later, the dictation would be reported as free of errors.
    noteSessionError(QStringLiteral("mic_unavailable"));
    const QPointer<SessionController> self(this);
    co_await endSession(StopCause::byItself);
    if (!self) {
        co_return;
    }
    // Shown in place of the stop's own outcome, unless a new dictation has begun meanwhile.
    const SessionUIState::Kind after = dictationState().kind();
    if (after == SessionUIState::Kind::idle || after == SessionUIState::Kind::error) {
        // No error type is given, since mic_unavailable was noted above and would otherwise be
        // joined by a second error for the same loss.
        setError(text, kErrorShownFor, std::nullopt);
    }
}

QCoro::Task<> SessionController::stopWithoutAudio(QPointer<SessionController> self, Clock& clock,
                                                  std::stop_token stop) {
    // sleepFor gives false when the stop cut it short, which happens when the dictation ends first
    // or a new one begins.
    const bool elapsed = co_await sleepFor(clock, kNoAudioWatchdog, stop);
    if (!elapsed || !self) {
        co_return;
    }
    // The peak is the highest level since the dictation began, so one moment at or above
    // kLiveLevel is enough to keep it going, however quiet it is afterwards.
    if (self->dictationState().kind() != SessionUIState::Kind::recording || !self->active_ ||
        self->sessionPeakAmplitude_ >= kLiveLevel) {
        co_return;
    }
    qCCritical(lcSessionController, "no audio detected after %llds (peak=%f) — ending session",
               static_cast<long long>(kNoAudioWatchdog.count()),
               static_cast<double>(self->sessionPeakAmplitude_));
    co_await self->endSession(StopCause::byItself);
}

// Keeps the current level and the highest one apart: after levels of 0.1, 0.4 and 0.2 the
// amplitude shown is 0.2 and the peak 0.4. micLive works as a latch, so it does not flicker in
// pauses; resetDictation and endSession clear it.
void SessionController::noteSessionAmplitude(float level) {
    setAmplitude(level);
    if (level > sessionPeakAmplitude_) {
        sessionPeakAmplitude_ = level;
    }
    if (level >= kLiveLevel && !micLive()) {
        setMicLive(true);
        qCDebug(lcSessionController, "mic live (amp=%f)", static_cast<double>(level));
    }
}

// ---- The start ----

QCoro::Task<> SessionController::beginSession(SessionSource source, GestureId gesture,
                                              std::unique_ptr<AudioCapture> openedAhead) {
    const QString sourceText = toString(source);
    const auto reject = [&](const char* reason) {
        trace(QLatin1String("beginSession REJECTED source=") + sourceText + QLatin1String(" reason=") +
              QLatin1String(reason));
    };
    // active_ stays set while a stop is still finishing, so a start is refused until the earlier
    // dictation has delivered its text.
    if (active_) {
        reject("already-active");
        co_return;
    }
    // Covers the time before active_ is set, when this coroutine is suspended in one of its waits
    // and a second press could enter.
    if (startInFlight_) {
        reject("start-in-flight");
        co_return;
    }
    // As shown: a press that waited for the dictation before is not refused for that one's error.
    if (uiState().kind() == SessionUIState::Kind::error) {
        reject("in-error-state");
        co_return;
    }
    trace(QLatin1String("beginSession START source=") + sourceText);
    // Taken before the first wait, so the text goes to the application that had the focus at the
    // press, even if the user has moved on by the time the microphone opens.
    capturedFocus_ = deps_.focusCapturer.capture();
    // From here on a path that leaves while the controller exists must clear this flag, as
    // failStart, abortStart and the last line do. Otherwise every later start would be refused as
    // in flight.
    startInFlight_ = true;
    // A stop left over from an earlier start would abort this one.
    stopRequestedDuringStart_ = false;
    setUiState(SessionUIState::preparing(source));
    const QPointer<SessionController> self(this);

    // One copy serves the whole start, so a setting changed during a wait cannot mix two
    // configurations in one request.
    const StoredEngineSettings settings = engineSettings();
    const EngineMode mode = settings.mode;
    const bool wand = source == SessionSource::wand;
    // A wand start does not translate, whatever output mode is stored, so the translation checks
    // below do not apply to it.
    const bool translating = !wand && settings.outputMode == DictationOutputMode::translate;
    EngineRequest request;
    request.source = source;
    request.settings = settings;
    request.dictionary = dictionary();

    if (!isSignedIn()) {
        failStart(QStringLiteral("Sign in to use Pelm"), kErrorShownFor, QStringLiteral("not_signed_in"));
        co_return;
    }
    if (wand && mode == EngineMode::local) {
        failStart(QStringLiteral("Magic Wand needs Server mode (Settings)"), kErrorShownFor,
                  QStringLiteral("wand_needs_server"));
        co_return;
    }
    bool answerOnlyInHistory = false;
    if (wand) {
        WandSelection selected = co_await deps_.selection.selectedText(*capturedFocus_);
        if (!self) {
            co_return;
        }
        qCDebug(lcSessionController, "wand selection captured: %lld chars",
                static_cast<long long>(selected.text.size()));
        // A selection that could not be read does not end the start. The dictation runs, and
        // performInjection then leaves the answer in the history and does not type it.
        answerOnlyInHistory = selected.unread;
        request.wandContext = std::move(selected.text);
    } else if (translating) {
        request.targetLanguage = TranslationLanguages::language(settings.translationLanguageCode).name;
    }
    if (translating && mode == EngineMode::local) {
        failStart(QStringLiteral("Translation needs Cloud or Your Keys mode"), kErrorShownFor,
                  QStringLiteral("translation_unsupported_mode"));
        co_return;
    }
    if (translating && mode == EngineMode::byok && !settings.byokLLMEnabled) {
        failStart(QStringLiteral("Turn on AI cleanup to translate (Settings)"), kErrorShownFor,
                  QStringLiteral("translation_needs_llm"));
        co_return;
    }
    if (mode == EngineMode::local) {
        // An id that is no longer known falls back to the default model. If that id gives nothing
        // either, the start fails and the message says \"base\".
        std::optional<WhisperModel> model = WhisperModel::byId(settings.offlineModelId);
        if (!model) {
            model = WhisperModel::byId(QString::fromLatin1(
                WhisperModel::defaultId.data(), static_cast<qsizetype>(WhisperModel::defaultId.size())));
        }
        if (!model || !deps_.models.isInstalled(*model)) {
            const QString name = model ? model->displayName : QStringLiteral("base");
            failStart(QLatin1String("Download the ") + name + QLatin1String(" model in Settings"),
                      kErrorShownFor, QStringLiteral("model_not_installed"));
            co_return;
        }
        // The file is looked up here, before the abort point, so that no wait follows it.
        request.modelURL = deps_.models.localURL(*model);
        request.model = std::move(model);
    }
    if (mode == EngineMode::byok) {
        const std::optional<QString> sttKey = co_await deps_.keys.sttKey(settings.byokSTTProvider);
        if (!self) {
            co_return;
        }
        // The speech key is checked before the cleanup settings, so a user who lacks both is told
        // about this one first.
        if (!sttKey) {
            failStart(QLatin1String("Add your ") + displayName(settings.byokSTTProvider) +
                          QLatin1String(" key (Settings)"),
                      kErrorShownFor, QStringLiteral("byok_missing_stt_key"));
            co_return;
        }
        request.sttKey = *sttKey;
        if (settings.byokLLMEnabled) {
            const std::optional<QString> llmKey = co_await deps_.keys.llmKey(settings.byokLLMProvider);
            if (!self) {
                co_return;
            }
            if (!llmKey) {
                failStart(QLatin1String("Add your ") + displayName(settings.byokLLMProvider) +
                              QLatin1String(" key (Settings)"),
                          kErrorShownFor, QStringLiteral("byok_missing_llm_key"));
                co_return;
            }
            request.llmKey = *llmKey;
        } else if (wand) {
            // A translation with cleanup switched off was refused further up, so the wand is the
            // one case left here that cannot do without it.
            failStart(QStringLiteral("Magic Wand needs AI cleanup on (Settings)"), kErrorShownFor,
                      QStringLiteral("wand_needs_llm"));
            co_return;
        }
    }

    switch (deps_.microphoneAccess.status()) {
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied:
            setMicPermissionGranted(false);
            failStart(QStringLiteral("Grant mic access in System Settings"), kErrorShownFor,
                      QStringLiteral("mic_permission"));
            co_return;
        // Only an undecided permission leads to a request, which may wait long for the user's
        // answer. A denied one fails at once, without a prompt.
        case MicrophoneAuthorization::notDetermined: {
            const bool granted = co_await deps_.microphoneAccess.request();
            if (!self) {
                co_return;
            }
            setMicPermissionGranted(granted);
            if (!granted) {
                failStart(QStringLiteral("Microphone access denied"), kErrorShownFor,
                          QStringLiteral("mic_permission"));
                co_return;
            }
            break;
        }
        case MicrophoneAuthorization::authorized:
            setMicPermissionGranted(true);
            break;
    }

    const std::optional<QString> device = co_await waitForInputDevice();
    if (!self) {
        co_return;
    }
    // Catches a stop from any earlier wait as well, such as the key lookup or the permission
    // prompt. It has to come before the device test: waitForInputDevice also returns nothing for a
    // stop, and the user would be told that no microphone exists.
    if (stopRequestedDuringStart_) {
        abortStart("mic wait");
        co_return;
    }
    if (!device) {
        qCCritical(lcSessionController, "no audio input device available after %lldms",
                   static_cast<long long>(kDeviceWait.count()));
        failStart(kNoMicrophoneMessage, kNoDeviceShownFor, QStringLiteral("no_input_device"));
        co_return;
    }

    // Read after the checks and the device wait, so the time those took is not part of the
    // intervals begun here or of the no-audio check that uses this instant.
    const Clock::TimePoint pressInstant = deps_.clock.now();
    engineStartedInterval_ = deps_.signposts.begin(SignpostName::pressToEngineStarted);
    // Cleared for all modes and begun again for the server mode alone, so that an interval left
    // open by an earlier dictation is not ended by an event of this one.
    rpcOpenInterval_.reset();
    firstFrameInterval_.reset();
    if (mode == EngineMode::server) {
        rpcOpenInterval_ = deps_.signposts.begin(SignpostName::pressToRpcOpened);
        firstFrameInterval_ = deps_.signposts.begin(SignpostName::pressToFirstFrameSent);
    }
    std::unique_ptr<AudioCapture> capture = std::move(openedAhead);
    QString captureFailure;
    try {
        // A capture handed in by the caller is taken as started already; only one made here is
        // started here.
        if (!capture) {
            capture = deps_.makeCapture();
            co_await capture->start();
        }
    } catch (const std::exception& error) {
        captureFailure = QString::fromUtf8(error.what());
        if (captureFailure.isEmpty()) {
            captureFailure = QStringLiteral("unknown");
        }
    }
    if (!self) {
        co_return;
    }
    // The sound server may take seconds to open the microphone (a Bluetooth headset switching profile):
    // a stop pressed meanwhile ends the start, and the microphone is closed again.
    if (stopRequestedDuringStart_) {
        // capture is null when makeCapture itself threw. A stop is handled before the failure, so
        // a start the user has given up ends without an error message.
        if (capture) {
            capture->stop();
        }
        endStartIntervals();
        abortStart("microphone start");
        co_return;
    }
    if (!captureFailure.isEmpty()) {
        qCCritical(lcSessionController, "audio start failed: %s", qUtf8Printable(captureFailure));
        capture.reset();
        endStartIntervals();
        failStart(QStringLiteral("Mic unavailable — is another app using it?"), kErrorShownFor,
                  QStringLiteral("mic_busy"));
        co_return;
    }
    // Ended by hand rather than through endStartIntervals, because the other two intervals go on
    // until ingest sees the session start and the first interim text.
    deps_.signposts.end(SignpostName::pressToEngineStarted, *engineStartedInterval_);
    engineStartedInterval_.reset();

    const QString analyticsMode =
        wand ? QStringLiteral("wand")
             : QString::fromLatin1(rawValue(mode).data(), static_cast<qsizetype>(rawValue(mode).size()));
    // No wait follows from here to the end of the start, so a stop cannot slip in between the last
    // test of stopRequestedDuringStart_ and the moment active_ is set.
    resetDictation({.source = source,
                    .focus = capturedFocus_,
                    .pressInstant = pressInstant,
                    .analyticsMode = analyticsMode,
                    .answerOnlyInHistory = answerOnlyInHistory});
    // A null recorder means that audio is not kept; storeHistoryEntry then passes an empty list of
    // samples to the store.
    auto recorder = settings.saveAudioRecordings ? std::make_shared<AudioAccumulator>() : nullptr;
    deps_.analytics.voiceSessionStarted(analyticsMode, sourceText, !request.targetLanguage.isEmpty(),
                                        request.targetLanguage);
    if (capturedFocus_) {
        qCDebug(lcSessionController, "focus captured: app=%s pid=%d axText=%d",
                qUtf8Printable(capturedFocus_->appName().value_or(QStringLiteral("?"))),
                capturedFocus_->pid(), capturedFocus_->supportsAXText() ? 1 : 0);
    }
    qCInfo(lcSessionController) << "session input device:" << *device;
    trace(QLatin1String("session-input device=\"") + *device + QLatin1Char('"'));
    try {
        beginRecording(request, std::move(capture), std::move(recorder), gesture);
    } catch (const std::exception&) {
        // The engine could not be built (the capture went with it): say so rather than end silently.
        qCCritical(lcSessionController) << "engine could not be created";
        failStart(kEngineFailedMessage, kErrorShownFor, QStringLiteral("engine_failed"));
        co_return;
    }
    // Cleared after beginRecording has set active_, so one of the two guards against a second
    // start holds throughout.
    startInFlight_ = false;
}

// Returns at once when a device is present and otherwise polls for one. An empty result can mean a
// timeout, a requested stop or a controller that is gone; beginSession tells them apart by testing
// self, then the stop, then the device.
QCoro::Task<std::optional<QString>> SessionController::waitForInputDevice() {
    if (std::optional<QString> device = deps_.inputDevices.defaultInputName()) {
        co_return device;
    }
    qCInfo(lcSessionController, "no default audio input yet — waiting up to %lldms",
           static_cast<long long>(kDeviceWait.count()));
    const QPointer<SessionController> self(this);
    Clock& clock = deps_.clock;
    const std::stop_token stop = tasks_.stopToken();
    // The limit is tested after the look at the device, so the last poll still counts. With a poll
    // of 100 ms and a limit of 250 ms, say, it looks at 100, 200 and 300 ms and gives up after the
    // third.
    for (std::chrono::milliseconds waited{0};; waited += kDevicePoll) {
        const bool slept = co_await sleepFor(clock, kDevicePoll, stop);
        if (!self || !slept) {
            co_return std::nullopt;
        }
        if (stopRequestedDuringStart_) {
            co_return std::nullopt;
        }
        if (std::optional<QString> device = deps_.inputDevices.defaultInputName()) {
            qCInfo(lcSessionController, "audio input appeared after %lldms: %s",
                   static_cast<long long>((waited + kDevicePoll).count()), qUtf8Printable(*device));
            co_return device;
        }
        if (waited + kDevicePoll >= kDeviceWait) {
            co_return std::nullopt;
        }
    }
}

// The common way out of a refused start. The error state it leaves goes on refusing starts by
// itself while it is shown, until clearErrorLater returns to idle.
void SessionController::failStart(const QString& message, Clock::Duration duration, const QString& label) {
    setError(message, duration, label);
    startInFlight_ = false;
}

// A start the user broke off is no error: the state goes straight back to idle, and nothing is
// sent to the analytics.
void SessionController::abortStart(const char* during) {
    qCInfo(lcSessionController, "start aborted — stop arrived during %s", during);
    setUiState(SessionUIState::idle());
    startInFlight_ = false;
}

// Each interval is present only while it is open, and is reset once ended. So this can be called
// at any point of the start and ends none of them twice.
void SessionController::endStartIntervals() {
    if (engineStartedInterval_) {
        deps_.signposts.end(SignpostName::pressToEngineStarted, *engineStartedInterval_);
        engineStartedInterval_.reset();
    }
    if (rpcOpenInterval_) {
        deps_.signposts.end(SignpostName::pressToRpcOpened, *rpcOpenInterval_);
        rpcOpenInterval_.reset();
    }
    if (firstFrameInterval_) {
        deps_.signposts.end(SignpostName::pressToFirstFrameSent, *firstFrameInterval_);
        firstFrameInterval_.reset();
    }
}

// ---- The stop ----

QCoro::Task<> SessionController::endSession(StopCause cause) {
    // A copy of the pointer keeps the session alive across the waits below, also after active_ has
    // been cleared.
    const std::shared_ptr<ActiveSession> session = active_;
    if (!session) {
        // There is no session to stop yet, so the wish is noted and beginSession acts on it after
        // its current wait. With no start under way either, the call does nothing.
        if (startInFlight_) {
            stopRequestedDuringStart_ = true;
        }
        co_return;
    }
    // Key release, hands-free silence, the watchdog, end of speech and the menu can all stop one
    // dictation; the first stop finishes it, the others have nothing left to do.
    if (session->stopping) {
        co_return;
    }
    // Set before the first wait, so that a second stop arriving while this one is suspended turns
    // back at the test above.
    session->stopping = true;
    session->stopCause = cause;
    // The dictation's gesture is over once its stop begins, whatever stopped it (its key, silence, the
    // watchdog, the menu): a press from now on is the user's next dictation, which starts once this one
    // has ended. Only this dictation's own gesture ends here, never one begun after its key was let go.
    engine_.endGesture(session->gesture());
    const QPointer<SessionController> self(this);
    if (watchdogStop_) {
        watchdogStop_->request_stop();
        watchdogStop_.reset();
    }

    // The watcher can still raise the member while this stop waits. The copy gives the trace line
    // and the no-audio decision below the same value.
    const float peak = sessionPeakAmplitude_;
    trace(QLatin1String("endSession source=") + toString(session->source()) + QLatin1String(" injected=") +
          boolText(injectedThisSession_) + QLatin1String(" peak=") + shortestText(peak));
    // The engine's error, shown already, is where this dictation ends: nothing is finishing.
    if (!showsEngineError()) {
        setUiState(SessionUIState::finalizing());
    }

    co_await session->stop();
    if (!self) {
        co_return;
    }
    // A run that never returns would keep the dictation finalizing, and every start refused, for good.
    // The wait outlasts the engine's own limits: a slow but working run still delivers its text.
    const Clock::Duration limit = session->engine().runWaitLimit();
    const bool runReturned = co_await session->runEnded().waitFor(deps_.clock, limit);
    if (!self) {
        co_return;
    }
    if (!runReturned) {
        qCWarning(lcSessionController, "engine still running %llds after the stop; cancelled",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        session->engine().cancel();
    }
    // Events the engine queued before its run returned (its final text among them) are handled first.
    session->endEventConsumption();
    // The consumer sets the injected, recorded and engine error members while it handles its last
    // events. The outcome below reads them, so it must not be chosen before the consumer has
    // ended.
    co_await session->consumerEnded().wait();
    if (!self) {
        co_return;
    }

    session->peakDepthMs = session->engine().peakQueueDepthMs();
    if (pacerDepthMs_ != session->peakDepthMs) {
        pacerDepthMs_ = session->peakDepthMs;
        emit pacerDepthMsChanged();
    }
    session->levelWatcherStop.request_stop();
    if (active_ == session) {
        setAmplitude(0);
        setMicLive(false);
        // Not earlier, because handleFinalText takes the recorder from active_ for the events that
        // were still queued. Once this is cleared, active_ no longer refuses a new start.
        active_.reset();
    }

    // An injection that failed while this stop was waiting has put its own error into the state
    // already. The state is then neither of these two, and that message is left standing.
    if (dictationState().kind() == SessionUIState::Kind::finalizing || showsEngineError()) {
        // A failed run does not count once its text is in the history. For example, a run that
        // delivered its final text but had to be cancelled at the limit gives false here, and the
        // dictation can end as idle.
        const bool failed = (session->runFailed() || !runReturned || engineError_) && !recordedThisSession_;
        if (failed && showsEngineError()) {
            // The engine said why: that stays, heard once, and is not replaced by a vaguer message.
        } else if (endsWithNoAudio(peak, injectedThisSession_, pressInstant_, deps_.clock.now())) {
            qCCritical(lcSessionController, "session produced no audio (peak=%f) — surfacing no-audio error",
                       static_cast<double>(peak));
            // Decided ahead of the general failure, so a silent microphone is named as the cause
            // even when the run failed too.
            setError(kNoAudioMessage, kNoAudioShownFor, QStringLiteral("no_audio"));
        } else if (failed) {
            setError(kEngineFailedMessage, kErrorShownFor, QStringLiteral("engine_failed"));
        } else if (answerKeptInHistory_) {
            setError(kAnswerInHistoryMessage, kAnswerInHistoryShownFor,
                     QStringLiteral("wand_selection_unread"));
        } else {
            setUiState(SessionUIState::idle());
        }
    }

    std::int64_t durationMs = 0;
    if (sessionStartInstant_) {
        // The clock is read after all the waits, so the length includes the time the stop took,
        // not just the speech.
        durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock.now() - *sessionStartInstant_)
                .count();
    }
    // Sent after the outcome was chosen, since the setError calls above may still have set
    // sessionHadError_.
    deps_.analytics.voiceSessionEnded(sessionAnalyticsMode_, wordCount(finalText()), durationMs,
                                      sessionHadError_);
    sessionStartInstant_.reset();
    // Comes last, so that whoever waits for the end finds the state settled and the closing event
    // sent.
    session->ended().complete();
}

// Shows the message for the given time. The error type is left empty by a caller that has noted
// the error already, since noting it sends an analytics event each time.
void SessionController::setError(const QString& message, Clock::Duration duration,
                                 std::optional<QString> errorType) {
    if (errorType) {
        noteSessionError(*errorType);
    }
    setUiState(SessionUIState::error(message));
    if (errorClearStop_) {
        errorClearStop_->request_stop();
    }
    errorClearStop_.emplace();
    // The stop request alone is not enough: a timer whose sleep has just run out is past stopping.
    // If error 1 is replaced by error 2 at that moment, the timer of the first wakes with
    // generation 1, finds 2 and leaves the new message alone.
    const std::uint64_t generation = ++errorGeneration_;
    tasks_.launch(clearErrorLater(QPointer<SessionController>(this), deps_.clock, duration, generation,
                                  errorClearStop_->get_token()));
}

// The first error the engine sends says why the dictation failed, in its words; its code is for the
// analytics alone.
void SessionController::showEngineError(const transcript::ServerError& error) {
    if (engineError_) {
        return;
    }
    // A message of nothing but blanks would show an empty error, so the general text takes its
    // place. For the analytics, a code such as quota becomes gateway_quota.
    engineError_ = error.message.trimmed().isEmpty() ? kEngineFailedMessage : error.message;
    setError(*engineError_, kErrorShownFor, QLatin1String("gateway_") + error.code);
}

// Compares the whole state and not just its kind. It turns false when the engine's error has timed
// out or another error has replaced it, although engineError_ is still set.
bool SessionController::showsEngineError() const {
    return engineError_ && dictationState() == SessionUIState::error(*engineError_);
}

void SessionController::noteSessionError(const QString& errorType) {
    sessionHadError_ = true;
    deps_.analytics.voiceSessionError(errorType);
}

QCoro::Task<> SessionController::clearErrorLater(QPointer<SessionController> self, Clock& clock,
                                                 Clock::Duration duration, std::uint64_t generation,
                                                 std::stop_token stop) {
    const bool elapsed = co_await sleepFor(clock, duration, stop);
    if (!elapsed || !self || self->errorGeneration_ != generation) {
        co_return;
    }
    // A new dictation changes the state without raising the generation, so the kind is tested as
    // well; otherwise an old timer could set a running recording to idle.
    if (self->dictationState().kind() == SessionUIState::Kind::error) {
        self->setUiState(SessionUIState::idle());
    }
}

// ---- Events ----

void SessionController::ingest(const TranscriptEvent& event, SessionSource source) {
    trace(QLatin1String("stream-msg: ") + describe(event));
    std::visit(Overloaded{
                   [&](const transcript::Interim& interim) {
                       setInterimText(interim.text);
                       if (sawFirstInterim_) {
                           return;
                       }
                       sawFirstInterim_ = true;
                       // This interval is begun in server mode alone, so there may be nothing to
                       // end.
                       if (firstFrameInterval_) {
                           deps_.signposts.end(SignpostName::pressToFirstFrameSent, *firstFrameInterval_);
                           firstFrameInterval_.reset();
                       }
                       firstInterimInterval_ =
                           deps_.signposts.begin(SignpostName::firstFrameSentToFirstInterim);
                   },
                   [&](const transcript::Final& final) {
                       setFinalText(final.text);
                       setInterimText(QString());
                       handleFinalText(final.text, source);
                   },
                   [&](const transcript::LlmChunk& chunk) {
                       // Partial chunks are skipped. The last one carries the full text, so
                       // nothing has to be pieced together here.
                       if (!chunk.isFinal) {
                           return;
                       }
                       setFinalText(chunk.fullText);
                       // If a Final event has delivered text before this, only the shown text
                       // changes: the flags in recordHistory and performInjection let the first
                       // text through and drop this one.
                       handleFinalText(chunk.fullText, source);
                   },
                   [&](const transcript::Event& notice) {
                       // Acts only while a hands-free dictation is recording. With a held key the
                       // user decides when to stop, and once the stop has begun the state is no
                       // longer recording.
                       if (!isEndOfSpeech(notice.type) ||
                           dictationState() != SessionUIState::recording(SessionSource::handsFree)) {
                           return;
                       }
                       qCInfo(lcSessionController) << "endpoint_end → auto-stop hands-free";
                       // Launched as a task of its own because ingest runs inside the event
                       // consumer, and endSession waits for that consumer to end. Run as part of
                       // it, the stop would wait for itself.
                       tasks_.launch(endSessionOf(QPointer<SessionController>(this), StopCause::byItself));
                   },
                   [&](const transcript::ServerError& error) { showEngineError(error); },
                   [&](const transcript::SessionStarted&) {
                       if (rpcOpenInterval_) {
                           deps_.signposts.end(SignpostName::pressToRpcOpened, *rpcOpenInterval_);
                           rpcOpenInterval_.reset();
                       }
                   },
               },
               event);
}

QCoro::Task<> SessionController::endSessionOf(QPointer<SessionController> self, StopCause cause) {
    if (self) {
        co_await self->endSession(cause);
    }
}

void SessionController::handleFinalText(const QString& text, SessionSource source) {
    std::shared_ptr<AudioAccumulator> recorder = active_ ? active_->recorder() : nullptr;
    // The history comes first, so the text is already on its way to the store when the injection
    // is tried and may fail.
    recordHistory(text, source, std::move(recorder));
    performInjection(text);
}

void SessionController::recordHistory(const QString& text, SessionSource source,
                                      std::shared_ptr<AudioAccumulator> recorder) {
    // A blank text returns before the flag is set, so a later text of the same dictation can still
    // be recorded.
    if (text.trimmed().isEmpty() || recordedThisSession_) {
        return;
    }
    // Set before the write has finished, so a second final text that arrives meanwhile is not
    // stored as another entry.
    recordedThisSession_ = true;
    HistoryEntry entry{
        .id = QUuid::createUuid(),
        .text = text,  // as the engine gave it; only the injected text is trimmed
        .createdAt = historyTime(std::chrono::system_clock::now()),
        .source = toString(source),
        .appName = capturedFocus_ ? capturedFocus_->appName() : std::nullopt,
        .injectStrategy = std::nullopt,
        .audioFilename = std::nullopt,
    };
    // Taken back in storeHistoryEntry, after the list shown has been loaded again with the new
    // entry in it.
    ++historyWritesInFlight_;
    tasks_.launch(storeHistoryEntry(QPointer<SessionController>(this), deps_.historyStore,
                                    std::move(recorder), std::move(entry)));
}

// Works on its own copies of the entry and recorder, so the next dictation can begin while this
// one is still being written.
QCoro::Task<> SessionController::storeHistoryEntry(QPointer<SessionController> self, HistoryStore& store,
                                                   std::shared_ptr<AudioAccumulator> recorder,
                                                   HistoryEntry entry) {
    std::vector<float> samples;
    if (recorder) {
        samples = recorder->snapshot();
    }
    co_await store.add(std::move(entry), std::move(samples));
    if (!self) {
        co_return;
    }
    // The whole list is read back rather than extended here, so what is shown is what the store
    // holds.
    QList<HistoryEntry> entries = co_await store.all();
    if (self) {
        self->setHistory(std::move(entries));
        --self->historyWritesInFlight_;
    }
}

// Decides whether the final text is typed, and marks it as delivered in the cases where endSession
// should not take the dictation for a silent one.
void SessionController::performInjection(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!deps_.injectionEnabled) {
        trace(QLatin1String("inject-skip disabled text=") + quotedPreview(text));
        // Only the injection is switched off: the text still counts as delivered, so a quiet but working
        // microphone is not reported as silent.
        if (!trimmed.isEmpty()) {
            injectedThisSession_ = true;
        }
        return;
    }
    if (trimmed.isEmpty()) {
        return;
    }
    if (injectedThisSession_) {
        trace(QLatin1String("inject-skip dup text=") + quotedPreview(trimmed));
        return;
    }
    // Set before the injection runs, so a repeated final text is dropped even while the first is
    // still being typed, and a failed injection is not tried again.
    injectedThisSession_ = true;
    if (answerOnlyInHistory_) {
        trace(QLatin1String("inject-skip selection-unread text=") + quotedPreview(trimmed));
        qCInfo(lcSessionController, "wand answer kept in the history only: the selection was not read");
        // endSession reads this to tell the user where the answer is, in place of a plain return
        // to idle.
        answerKeptInHistory_ = true;
        return;
    }
    // A copy, because a new dictation overwrites capturedFocus_ while this injection may still be
    // typing.
    const FocusSnapshot snapshot = capturedFocus_.value_or(FocusSnapshot::empty());
    trace(QLatin1String("inject-start app=") + snapshot.appName().value_or(QStringLiteral("nil")) +
          QLatin1String(" pid=") + QString::number(snapshot.pid()) + QLatin1String(" axSettable=") +
          boolText(snapshot.supportsAXText()) + QLatin1String(" hasAXRef=") +
          boolText(snapshot.axElement().has_value()) + QLatin1String(" textLen=") +
          QString::number(characterCount(trimmed)) + QLatin1String(" preview=") + quotedPreview(trimmed));
    // The shutdown waits for the injections still running.
    auto injected = std::make_shared<Completion>();
    // Finished injections are cleared out whenever a new one is added, so the list does not grow
    // with the number of dictations.
    std::erase_if(injectionsInFlight_, [](const auto& injection) { return injection.ended->isComplete(); });
    injectionsInFlight_.push_back({injected, deps_.injector.typingTime(trimmed)});
    tasks_.launch(completeWhenDone(
        inject(QPointer<SessionController>(this), deps_.injector, trimmed, snapshot, tasks_.stopToken()),
        std::move(injected), "injection"));
}

// Takes the injector, text and focus by value, since it goes on after the dictation has ended and
// possibly after the controller is gone.
QCoro::Task<> SessionController::inject(QPointer<SessionController> self, TextInjector injector, QString text,
                                        FocusSnapshot snapshot, std::stop_token stop) {
    std::optional<TextInjector::Outcome> outcome;
    QString failure;
    QString usersMessage;
    try {
        outcome = co_await injector.inject(text, snapshot, stop);
    } catch (const InjectionError& error) {
        failure = error.description();
        usersMessage = error.userMessage();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self) {
        co_return;
    }
    if (!outcome) {
        qCCritical(lcSessionController, "injection failed: %s", qUtf8Printable(failure));
        self->trace(QLatin1String("inject-FAILED: ") + failure);
        // The text is in the history; the user sees and hears that it is not in the application (also
        // while its dictation is still ending), unless a new dictation has begun meanwhile.
        const SessionUIState::Kind now = self->uiState().kind();
        if (!usersMessage.isEmpty() &&
            (now == SessionUIState::Kind::idle || now == SessionUIState::Kind::error ||
             now == SessionUIState::Kind::finalizing)) {
            self->setError(usersMessage, kInjectionErrorShownFor, QStringLiteral("injection_failed"));
        }
        co_return;
    }
    // A success records where and how the text went and leaves the dictation's state alone, which
    // endSession settles by itself.
    self->lastInjectionStrategy_ = outcome->strategy;
    self->lastInjectedInto_ = snapshot.appName().value_or(QStringLiteral("(unknown)"));
    emit self->lastInjectionChanged();
    self->trace(QLatin1String("inject-ok strategy=") + outcome->strategy + QLatin1String(" fallbacks=") +
                outcome->fallbacks.join(QLatin1Char('|')));
}

}  // namespace pelm
