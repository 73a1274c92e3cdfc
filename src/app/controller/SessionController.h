#pragma once
// SessionController: the application's one dictation controller behind the screens' UiController
// surface. It runs one dictation at a time: it hands the engine's events to the screens, records the
// first final text in the history and injects it into the element focused at the start, ends the
// dictation (closing the capture, waiting a bounded time for the engine, draining its last events) and
// shows dictation errors for a fixed time.
//
// Every collaborator comes in through SessionControllerDependencies, so tests swap any of them; the
// constructor reads no file and starts nothing. Confined to the main thread; its background tasks hold
// it weakly (QPointer) and check it after every wait. The collaborators must outlive the controller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include <QPointer>
#include <QString>

#include "app/controller/ActiveSession.h"
#include "app/controller/AnalyticsSink.h"
#include "app/controller/ApplicationActivity.h"
#include "app/controller/Completion.h"
#include "app/controller/DictationRules.h"
#include "app/controller/GatewayConnection.h"
#include "app/controller/InteractiveSignIn.h"
#include "app/controller/MicMeter.h"
#include "app/controller/ModeEngines.h"
#include "app/controller/PermissionTrace.h"
#include "app/controller/StartServices.h"
#include "app/controller/UiController.h"
#include "app/controller/WaitingPresses.h"
#include "auth/AuthProvider.h"
#include "byok/BYOKKeystore.h"
#include "byok/BYOKValidator.h"
#include "core/Clock.h"
#include "core/TaskScope.h"
#include "hotkey/AccessibilityPermission.h"
#include "hotkey/EventTap.h"
#include "hotkey/HotkeyConflictDetector.h"
#include "hotkey/HotkeyEngine.h"
#include "inject/FocusSnapshot.h"
#include "inject/TextInjector.h"
#include "platform/Microphone.h"
#include "storage/BindingStore.h"
#include "storage/DictionaryStore.h"
#include "storage/EngineSettingsStore.h"
#include "storage/HistoryStore.h"
#include "telemetry/Signposts.h"
#include "whisper/WhisperModelStore.h"

namespace pelm {

struct SessionControllerDependencies {
    Clock& clock;                // every wait and time-out of a dictation
    HistoryStore& historyStore;  // "history.json" with its recordings
    // "engine.json", "bindings.json" and "dictionary.json". Each store writes in the order it was called,
    // so saves started one after another land in that order.
    EngineSettingsStore& engineSettingsStore;
    BindingStore& bindingStore;
    DictionaryStore& dictionaryStore;
    SessionEngineFactory& engines;  // one engine per dictation, by engine mode
    // A new microphone capture for each dictation; may throw CaptureError.
    std::function<std::unique_ptr<AudioCapture>()> makeCapture;
    FocusCapturer& focusCapturer;        // where the text will go, taken at the start
    SelectionSource& selection;          // the wand's context
    BYOKKeystore& keys;                  // the own-key engine's keys
    BYOKValidator& validator;            // the live check of a stored key
    WhisperModelStore& models;           // the on-device models
    InputDevices& inputDevices;          // the default input the start waits for
    MicrophoneAccess& microphoneAccess;  // the permission, also written into the permission trace
    Microphone& microphone;              // the first-run level meter's own recording
    TextInjector injector;               // delivers the final text
    AuthProvider& auth;                  // the signed-in user; also the gateway's token source
    // The e-mail and browser sign-in (ProviderSignIn over the Firebase provider); none without Firebase.
    InteractiveSignIn* interactiveSignIn = nullptr;
    GatewayConnection* gateway = nullptr;  // the cloud engine's gateway client; none: nothing to start
    InputAccess& inputAccess;              // whether keys can be watched (the Accessibility permission)
    // A new keyboard tap for each attempt to start the event tap.
    std::function<std::unique_ptr<KeyboardTap>()> makeKeyboardTap;
    ShortcutProbe& shortcutProbe;   // other programs' shortcuts, for the conflict warning
    ApplicationActivity& activity;  // Pelm became the active application: permissions are read again
    AnalyticsSink& analytics;
    Signposts& signposts;  // the latency intervals of a dictation
    std::filesystem::path traceFolder = TraceFile::defaultDirectory();
    bool injectionEnabled = true;  // false: final text is recorded but not injected (PELM_INJECT off)
};

class SessionController : public UiController {
    Q_OBJECT

public:
    explicit SessionController(SessionControllerDependencies dependencies, QObject* parent = nullptr);
    ~SessionController() override;

    bool injectionEnabled() const noexcept { return deps_.injectionEnabled; }
    // The strategy that inserted the last text and the application it went to ("(unknown)" when the
    // focus had no name); empty until a text was injected.
    const QString& lastInjectionStrategy() const noexcept { return lastInjectionStrategy_; }
    const QString& lastInjectedInto() const noexcept { return lastInjectedInto_; }
    // History entries still being written; the history store must stay until they are.
    int historyWritesInFlight() const noexcept { return historyWritesInFlight_; }
    // The peak pacer queue depth of the last dictation, in milliseconds (0 without a pacer).
    std::int64_t pacerDepthMs() const noexcept { return pacerDepthMs_; }

    // ---- Start-up and shutdown ----

    // Loads the stores, the installed models and the sign-in, applies the bindings, connects the cloud
    // engine in mode "server" and starts the hotkey loop. Once per process.
    QCoro::Task<> bootstrap();
    // Ends the loops, stops the running dictation and waits for its run, then stops the gateway client:
    // all within kShutdownLimit, so quitting never hangs on a dead network or a stuck engine. A text being
    // typed key by key extends it for as long as the typing advances (a busy machine types slower than
    // its pace): it is typed whole, never cut off by the exit. A typing that sends no character for
    // kTypingStallLimit, or outlasts kTypingSlowdownAllowance times its own pace, is left.
    QCoro::Task<> shutdown();
    static constexpr std::chrono::seconds kShutdownLimit{5};
    static constexpr std::chrono::seconds kTypingStallLimit{2};
    static constexpr int kTypingSlowdownAllowance = 4;
    static inline const QString kGatewayConnectFailed = QStringLiteral("Gateway connect failed");

    bool gatewayStarted() const noexcept { return gatewayStarted_; }

    // Whether the event tap is running.
    bool hasEventTap() const noexcept { return tap_ != nullptr; }
    // The untrusted Accessibility check is repeated after this.
    static constexpr std::chrono::milliseconds kAccessibilityRecheck{750};

    // ---- The first-run microphone meter ----

    // The meter's latest level, 0 to 1; 0 while it is stopped.
    float onboardingAmplitude() const noexcept { return onboardingAmplitude_; }
    // Why the meter could not start; none after a start that got past its checks.
    const std::optional<QString>& onboardingMicError() const noexcept { return onboardingMicError_; }
    // (Re)starts the meter; returns once it runs or has failed, or the permission prompt was answered.
    QCoro::Task<> startOnboardingMicMeter();
    void stopOnboardingMicMeter();
    // The default input's name, "Default microphone" when there is none.
    QString onboardingInputDeviceName() const;

    // ---- The screens' calls (UiController) ----

    std::optional<std::filesystem::path> audioURL(const HistoryEntry& entry) const override;
    QCoro::Task<> startHandsFreeFromMenuBar() override;
    QCoro::Task<> stopFromMenuBar() override;
    QCoro::Task<> setOutputMode(DictationOutputMode mode) override;
    QCoro::Task<> setTranslationLanguage(TranslationLanguage language) override;
    QCoro::Task<> setMode(EngineMode mode) override;
    QCoro::Task<> selectOfflineModel(QString modelId) override;
    // A second download of a model whose download still runs is refused (logged): both would write one
    // file and one progress entry.
    QCoro::Task<> downloadModel(WhisperModel model) override;
    QCoro::Task<> deleteModel(WhisperModel model) override;
    QCoro::Task<> setSaveAudioRecordings(bool on) override;
    QCoro::Task<> setBYOKSTTProvider(BYOKSTTProvider provider) override;
    QCoro::Task<> setBYOKLLMProvider(BYOKLLMProvider provider) override;
    QCoro::Task<> setBYOKSTTModel(QString model) override;
    QCoro::Task<> setBYOKLLMModel(QString model) override;
    QCoro::Task<> setBYOKLLMEnabled(bool on) override;
    QCoro::Task<> setBYOKDictationMode(BYOKDictationMode mode) override;
    QCoro::Task<std::optional<QString>> setBYOKSTTKey(QString key) override;
    QCoro::Task<std::optional<QString>> setBYOKLLMKey(QString key) override;
    QCoro::Task<BYOKValidator::Result> validateBYOKSTTKey() override;
    QCoro::Task<BYOKValidator::Result> validateBYOKLLMKey() override;
    QCoro::Task<> updateBindings(StoredBindings bindings) override;
    QCoro::Task<> resetBindings() override;
    QCoro::Task<> addDictionaryWord(QString word) override;
    QCoro::Task<> removeDictionaryWord(QString word) override;
    QCoro::Task<> deleteHistory(QUuid id) override;
    QCoro::Task<> clearHistory() override;
    QCoro::Task<std::int64_t> audioStorageBytes() override;
    QCoro::Task<> clearSavedAudio() override;
    void requestMicrophone() override;
    void requestAccessibility() override;
    QCoro::Task<> refreshPermissions() override;

    // The target language of a translating dictation.
    const TranslationLanguage& translationLanguage() const;

    // The catalogue models whose files the model store has.
    std::set<QString> installedLocalModelIds() const;
    // In mode "local", selects (and saves) the first installed model of the preference list when the
    // selected one is not installed.
    QCoro::Task<> selectInstalledLocalModelWhenNeeded();
    // Awaits a key store write; the key store's reason when it refused the key, a general one when the
    // storage failed (logged with `kind`), none when the key was stored.
    static QCoro::Task<std::optional<QString>> storeKey(QCoro::Task<> storing, const char* kind);
    // Reads the key store's presence of the selected providers' keys into byokHasSTTKey/byokHasLLMKey.
    QCoro::Task<> refreshKeyPresence();
    // Reads the stored sign-in into isSignedIn and signedInEmail.
    QCoro::Task<> refreshSignedInState();
    // The sign-in again, for the cloud engine.
    QCoro::Task<> connectServerMode();
    // Hands the bindings to the hotkey engine.
    void applyBindings(const StoredBindings& bindings);
    // The keyboard tap follows the hotkey hold (UiController::holdHotkeys), also one that starts later.
    void setHotkeysHeld(bool held) override;
    QCoro::Task<> hotkeyHoldInForce() override;

    // ---- Account ----

    // authError and authStateResolved are the surface's (UiController); authStateResolved turns true once
    // bootstrap() has read the stored sign-in.
    void clearAuthError() override;
    // Signs in with e-mail and password (or creates the account); with a provider that has no e-mail
    // sign-in, asks it for the user already signed in. A failure shows only as authError.
    QCoro::Task<> signInWithEmail(QString email, QString password, bool createIfMissing) override;
    // The browser sign-in; a cancelled one leaves no trace.
    QCoro::Task<> signInWithGoogle() override;
    QCoro::Task<> signOut() override;

    // Error display times.
    static constexpr std::chrono::seconds kErrorShownFor{2};
    // Long enough to read that a text is not where it was dictated.
    static constexpr std::chrono::seconds kInjectionErrorShownFor{6};
    static constexpr std::chrono::seconds kNoAudioShownFor{5};
    // Where the wand's answer over a selection it could not read went; short enough for the bubble to show
    // whole, and shown long enough to read, and for a screen reader to speak.
    static inline const QString kAnswerInHistoryMessage = QStringLiteral("Selection unread — see History");
    static constexpr std::chrono::seconds kAnswerInHistoryShownFor{5};
    static constexpr std::chrono::seconds kNoDeviceShownFor{4};
    // The start polls for an input device this often, this long.
    static constexpr std::chrono::milliseconds kDevicePoll{100};
    static constexpr std::chrono::milliseconds kDeviceWait{2000};

signals:
    void onboardingAmplitudeChanged();
    void onboardingMicErrorChanged();
    void lastInjectionChanged();
    void pacerDepthMsChanged();

protected:
    // Every state the controller sets goes through here: what the screens see is this state, unless
    // presses wait for their turn (WaitingPresses::shown). `dictationState()` is the state as set.
    void setUiState(SessionUIState state);
    const SessionUIState& dictationState() const noexcept { return dictationState_; }

    // What the start knows of the dictation it is about to record.
    struct DictationStart {
        SessionSource source = SessionSource::ptt;
        std::optional<FocusSnapshot> focus;            // the focus taken at the start
        std::optional<Clock::TimePoint> pressInstant;  // held time and latency are measured from here
        QString analyticsMode;                         // "wand", or the engine mode "server", "local", "byok"
        // The wand could not read a selection that may be shown there: its answer goes into no
        // application (it would replace that selection) and not onto the clipboard (the user's copy), but
        // stays in the history, which the user is told.
        bool answerOnlyInHistory = false;
    };

    // The start's steps that this class owns. resetDictation() clears the per-dictation state when a
    // start begins; beginRecording() launches the dictation's tasks (event consumer, frame pump, level
    // watcher, engine run), sets recording, installs the dictation and starts the no-audio watchdog.
    // A hands-free dictation on the device or own keys stops after the bindings' silence time-out.
    void resetDictation(DictationStart start);
    void beginRecording(std::unique_ptr<AudioCapture> capture, std::unique_ptr<SessionEngine> engine,
                        std::shared_ptr<AudioAccumulator> recorder, SessionSource source,
                        GestureId gesture = GestureId::none);
    // The same with the engine the factory builds for `request`.
    void beginRecording(const EngineRequest& request, std::unique_ptr<AudioCapture> capture,
                        std::shared_ptr<AudioAccumulator> recorder, GestureId gesture = GestureId::none);

    // Starts a dictation of `source` (the hotkey loop and the menu call it), made by the key press
    // `gesture`: rejected while one runs, starts or an error shows; otherwise the focus is taken, the
    // engine's needs are checked, an input device awaited and the capture started (`openedAhead` when
    // given: a microphone already recording since the press); it ends recording, with an error shown, or
    // at idle when a stop came meanwhile.
    QCoro::Task<> beginSession(SessionSource source, GestureId gesture = GestureId::none,
                               std::unique_ptr<AudioCapture> openedAhead = nullptr);

    // The hotkey loop's start. One that comes while the dictation before is finishing records from now
    // on and starts once that one has ended, with what it heard meanwhile first; let go before, its
    // dictation is what it heard until the release, stopped as soon as it has started. A gesture let go
    // with nothing recorded (it did not wait, or its microphone did not open) starts nothing. A hands-free
    // toggle while a hands-free dictation that stopped by itself finishes is that dictation's stop.
    QCoro::Task<> beginGestureSession(SessionStart start, std::stop_token stop);

    // Ends the running dictation (or marks a start in progress to abort), stopped by `cause`. Returns at
    // once when another stop of the same dictation is under way.
    QCoro::Task<> endSession(StopCause cause = StopCause::user);

    // Shows `message` as the error state for `duration`, then returns to idle unless a newer error or
    // another state replaced it. A `errorType` marks the dictation as failed and goes to analytics.
    void setError(const QString& message, Clock::Duration duration, std::optional<QString> errorType);
    // Marks the dictation as failed with the analytics label `errorType`.
    void noteSessionError(const QString& errorType);
    void showEngineError(const transcript::ServerError& error);
    // Whether the engine's error of this dictation is the state shown.
    bool showsEngineError() const;

    // Handles one event of the running dictation's engine.
    void ingest(const TranscriptEvent& event, SessionSource source);

    // Follows the running dictation's input level: amplitude, its peak, and micLive once it reaches
    // kLiveLevel.
    void noteSessionAmplitude(float level);

    // One line of the permission trace with the current permission states.
    void trace(const QString& reason) const;

    bool hasActiveSession() const noexcept { return active_ != nullptr; }
    // The engine that turns key presses into starts and stops; the hotkey loop drains its events.
    HotkeyEngine& hotkeyEngine() noexcept { return engine_; }
    bool startInFlight_ = false;
    bool stopRequestedDuringStart_ = false;

private:
    // The settings edit: `edited` becomes engineSettings and is saved, changed or not.
    QCoro::Task<> commitSettings(StoredEngineSettings edited);
    void setDownloadEntry(const QString& modelId, std::optional<double> fraction);
    // Takes the hotkey engine's events as they come and handles each in its turn, after the one before:
    // a stop queued behind a start runs after that start has returned. A stop is begun and left to finish
    // on its own: the next press is seen while the dictation before finishes. A start is checked against
    // the engine when its turn comes.
    static QCoro::Task<> runHotkeyLoop(QPointer<SessionController> self, std::stop_token stop);
    // A start's turn: one that comes while the start before is still under way records from its press
    // (until its release) and waits for that one's turn; then beginGestureSession().
    static QCoro::Task<> startInTurn(QPointer<SessionController> self, SessionStart start,
                                     std::shared_ptr<Completion> before, std::stop_token stop);
    // A stop's turn: begun once the turn before has ended.
    static QCoro::Task<> stopInTurn(QPointer<SessionController> self, std::shared_ptr<Completion> before,
                                    std::stop_token stop);
    // Waits for `before` (or the loop's end), the press of `start` among the waiting ones with the
    // microphone it opens now, unless it waits already.
    QCoro::Task<> waitForTurn(SessionStart start, Completion& before, std::stop_token stop);
    // Starts the event tap over the hotkey engine unless it runs or is being started.
    QCoro::Task<> startTap();
    QCoro::Task<> askForMicrophone();
    QCoro::Task<> askForAccessibility();
    static QCoro::Task<> recheckAccessibilityLater(QPointer<SessionController> self, Clock& clock);
    QCoro::Task<> updateConflictWarning(HandsFreeBinding binding);
    // Reads the permissions again each time the application becomes active, one refresh at a time.
    static QCoro::Task<> runPermissionRefreshLoop(QPointer<SessionController> self,
                                                  AsyncStream<bool> activations, std::stop_token stop);
    void setOnboardingAmplitude(float level);
    void setOnboardingMicError(std::optional<QString> text);
    static QCoro::Task<> followMeterLevels(QPointer<SessionController> self, AsyncStream<float> levels,
                                           std::uint64_t generation, std::stop_token stop);
    // Leaves "Gateway connect failed" for idle; a later success or a mode change clears it.
    void clearGatewayError();
    // A successful sign-in of `method` ("email", "google"): the state, the analytics identity and event.
    void completeSignIn(const AuthToken& token, std::optional<QString> email, const QString& method);

    // The default input device, polled every 100 ms for up to 2 s; nothing when none came or a stop did.
    QCoro::Task<std::optional<QString>> waitForInputDevice();
    // Shows a failed start's error and ends the start.
    void failStart(const QString& message, Clock::Duration duration, const QString& label);
    // A stop came while the start waited: back to idle, nothing shown. `during` names the wait, for the log.
    void abortStart(const char* during);
    void endStartIntervals();

    void recordHistory(const QString& text, SessionSource source, std::shared_ptr<AudioAccumulator> recorder);
    void performInjection(const QString& text);
    void handleFinalText(const QString& text, SessionSource source);

    static QCoro::Task<> clearErrorLater(QPointer<SessionController> self, Clock& clock,
                                         Clock::Duration duration, std::uint64_t generation,
                                         std::stop_token stop);
    static QCoro::Task<> storeHistoryEntry(QPointer<SessionController> self, HistoryStore& store,
                                           std::shared_ptr<AudioAccumulator> recorder, HistoryEntry entry);
    static QCoro::Task<> inject(QPointer<SessionController> self, TextInjector injector, QString text,
                                FocusSnapshot snapshot, std::stop_token stop);
    // endSession() for a task of its own: nothing when the controller has gone.
    static QCoro::Task<> endSessionOf(QPointer<SessionController> self, StopCause cause);
    // A microphone recording from now on, for a start that waits for its turn;
    // none when the permission is not given yet or it does not open (the start then opens its own).
    QCoro::Task<std::unique_ptr<AudioCapture>> openMicrophoneAhead();
    static QCoro::Task<> watchLevels(QPointer<SessionController> self, std::shared_ptr<ActiveSession> session,
                                     std::optional<SilenceWatch> silence, Clock& clock, std::stop_token stop);
    // The capture of `session` ended by itself (the headset unplugged, the sound server gone): the stop
    // transcribes what was heard, then the capture's own text is shown.
    QCoro::Task<> endAfterLostMicrophone(std::shared_ptr<ActiveSession> session);
    static QCoro::Task<> stopWithoutAudio(QPointer<SessionController> self, Clock& clock,
                                          std::stop_token stop);

    SessionControllerDependencies deps_;
    PermissionTrace permissionTrace_;
    HotkeyEngine engine_;

    bool gatewayStarted_ = false;
    std::stop_source hotkeyLoopStop_;
    AccessibilityPermission accessibilityPermission_;
    HotkeyConflictDetector conflictDetector_;
    std::unique_ptr<EventTap> tap_;
    EventTap* startingTap_ = nullptr;  // the tap startTap() is starting; that task owns it
    std::uint64_t conflictGeneration_ = 0;
    float onboardingAmplitude_ = 0;
    std::optional<QString> onboardingMicError_;
    std::uint64_t meterGeneration_ = 0;
    std::unique_ptr<MeterListener> meterListener_;
    std::unique_ptr<MicrophoneRecording> meterRecording_;  // after its listener: destroyed first
    std::optional<std::stop_source> meterTaskStop_;
    QString lastInjectionStrategy_;
    QString lastInjectedInto_;
    std::int64_t pacerDepthMs_ = 0;
    int historyWritesInFlight_ = 0;
    // An injection still running, and how long typing its text key by key takes once begun.
    struct InjectionInFlight {
        std::shared_ptr<Completion> ended;
        Clock::Duration typingTime{};
    };
    // Each injection, until a later injection finds it ended; the shutdown waits for them.
    std::vector<InjectionInFlight> injectionsInFlight_;
    // Waits for `injection` (made by `injector`) to end: `limit`, and for a text typed key by key the waits
    // before its typing and the typing itself as long as it advances. Whether it ended.
    static QCoro::Task<bool> waitForInjection(InjectionInFlight injection, TextInjector injector,
                                              Clock& clock, Clock::Duration limit);

    std::shared_ptr<ActiveSession> active_;
    SessionUIState dictationState_;  // as the dictations set it; shown unless presses wait
    WaitingPresses waitingPresses_;
    std::optional<std::stop_source> watchdogStop_;  // the no-audio watchdog of the running dictation

    // Error display: a newer error cancels the older one's timer, and the generation keeps an older timer
    // that has already woken from clearing a newer message.
    std::uint64_t errorGeneration_ = 0;
    std::optional<std::stop_source> errorClearStop_;

    // Per dictation: reset by the start, read by the stop and the event handling.
    std::optional<FocusSnapshot> capturedFocus_;
    bool injectedThisSession_ = false;
    bool recordedThisSession_ = false;
    bool answerOnlyInHistory_ = false;  // see DictationStart
    bool answerKeptInHistory_ = false;  // such an answer came, and was kept only there
    bool sawFirstInterim_ = false;
    std::optional<QString> engineError_;  // the engine's first error message: why the dictation failed
    float sessionPeakAmplitude_ = 0;
    std::optional<Clock::TimePoint> pressInstant_;
    std::optional<Clock::TimePoint> sessionStartInstant_;
    bool sessionHadError_ = false;
    QString sessionAnalyticsMode_;
    std::optional<SignpostIntervalState> engineStartedInterval_;
    std::optional<SignpostIntervalState> rpcOpenInterval_;
    std::optional<SignpostIntervalState> firstFrameInterval_;
    std::optional<SignpostIntervalState> firstInterimInterval_;

    // The running download of each model; a report carrying an older number is dropped.
    std::map<QString, std::uint64_t> downloadGenerations_;
    std::uint64_t lastDownloadGeneration_ = 0;
    std::stop_source lifetimeStop_;  // cancels the downloads and a browser sign-in when the controller goes

    TaskScope tasks_;  // last: its destructor stops the tasks before the members above go away
};

}  // namespace pelm
