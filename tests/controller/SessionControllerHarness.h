#pragma once
// A SessionController on fakes and a manual clock: a scripted engine, a recording injection strategy, a
// counting analytics sink, the real history store and permission trace in a temporary folder.

#include <chrono>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "app/controller/SessionController.h"
#include "app/controller/SessionEngine.h"
#include "audio/TraceWriter.h"
#include "auth/AuthError.h"
#include "core/AsyncStream.h"
#include "core/Sleep.h"
#include "core/TaskScope.h"
#include "core/ThreadHandle.h"
#include "inject/InjectionError.h"
#include "platform/fake/FakeAccessibleText.h"
#include "platform/fake/FakeDesktopWindows.h"
#include "platform/fake/FakeInputAccess.h"
#include "platform/fake/FakeKeyboardTap.h"
#include "platform/fake/FakeMicrophone.h"
#include "platform/fake/FakeSecretStore.h"
#include "platform/fake/FakeShortcutProbe.h"
#include "support/EventLoop.h"

// Readable test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace pelm::testing {

// A gate whose opening resumes its waiter at once, inside the call that opens it.
class DirectGate {
public:
    struct State {
        bool opened = false;
        std::coroutine_handle<> waiter;
        void open() {
            opened = true;
            if (auto handle = std::exchange(waiter, {})) {
                handle.resume();
            }
        }
    };
    void open() { state_->open(); }
    const std::shared_ptr<State>& shared() const { return state_; }
    auto operator co_await() {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const { return state->opened; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            void await_resume() const {}
        };
        return Awaiter{state_};
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What a scripted engine saw; it outlives the engine, which goes away with its dictation.
struct EngineLog {
    int closeInputCalls = 0;
    int cancelCalls = 0;
    std::vector<AudioFrame> accepted;
};

// A DictationEngine whose run follows the test's script: it waits until its input is closed (or the test
// releases it), then yields the events queued for that moment and returns, throws, or never returns.
class ScriptedEngine final : public SessionEngine, public DictationEngine {
public:
    enum class RunEnd { returns, throws, never };

    ScriptedEngine(Kind kind, EngineLog& log)
        : ScriptedEngine(kind, log, AsyncStream<TranscriptEvent>::make()) {}

    // The script.
    std::vector<TranscriptEvent> eventsAtClose;  // yielded by the run after closeInput()
    RunEnd runEnd = RunEnd::returns;
    bool runEndsOnClose = true;  // false: the run waits for release() instead
    // The run finishes inside closeInput(), before the stop has looked at it: its events are still on
    // their way to the consumer when the stop finds the run over.
    bool runEndsInsideCloseInput = false;
    std::int64_t peakDepthMs = 0;
    // The longest its run may go on after the input is closed, by its own limits.
    Clock::Duration longestRun = std::chrono::seconds(10);

    void send(TranscriptEvent event) { events_.yield(std::move(event)); }
    // Lets the run go on, from the event loop as a peer's answer would.
    void release() {
        ThreadHandle::current().post([gate = inputClosed_.shared()] { gate->open(); });
    }

    Kind kind() const override { return kind_; }
    DictationEngine& engine() override { return *this; }
    void accept(const AudioFrame& frame) override { log_.accepted.push_back(frame); }
    QCoro::Task<> closeInput() override {
        ++log_.closeInputCalls;
        if (runEndsInsideCloseInput) {
            inputClosed_.open();
        } else if (runEndsOnClose) {
            release();
        }
        co_return;
    }
    std::int64_t peakQueueDepthMs() const override { return peakDepthMs; }
    Clock::Duration longestRunAfterInput() const override { return longestRun; }
    // Like a real engine, a cancelled run ends without reporting more.
    void cancel() override {
        ++log_.cancelCalls;
        cancelled_ = true;
        release();
        never_.complete();
    }

    AsyncStream<TranscriptEvent>& incoming() override { return incoming_; }
    QCoro::Task<> run() override {
        co_await inputClosed_;
        if (cancelled_) {
            co_return;
        }
        for (auto& event : eventsAtClose) {
            events_.yield(event);
        }
        if (runEnd == RunEnd::throws) {
            throw std::runtime_error("peer gave up");
        }
        if (runEnd == RunEnd::never) {
            co_await never_.wait();
        }
    }

private:
    ScriptedEngine(Kind kind, EngineLog& log,
                   std::pair<AsyncStream<TranscriptEvent>, AsyncStream<TranscriptEvent>::Continuation> made)
        : kind_(kind), log_(log), incoming_(std::move(made.first)), events_(std::move(made.second)) {}

    Kind kind_;
    EngineLog& log_;
    AsyncStream<TranscriptEvent> incoming_;
    AsyncStream<TranscriptEvent>::Continuation events_;
    bool cancelled_ = false;
    Completion never_;
    DirectGate inputClosed_;
};

// Makes scripted engines of the request's mode and keeps the requests.
class ScriptedEngineFactory final : public SessionEngineFactory {
public:
    explicit ScriptedEngineFactory(EngineLog& log) : log_(log) {}
    std::vector<EngineRequest> requests;
    // false: each engine's run waits for the test's release() after its input is closed (a peer that
    // takes its time over the stop); `made` holds them while they live.
    bool runsEndOnClose = true;
    std::vector<ScriptedEngine*> made;

    std::unique_ptr<SessionEngine> make(const EngineRequest& request) override {
        requests.push_back(request);
        const auto kind = request.settings.mode == EngineMode::server  ? SessionEngine::Kind::cloud
                          : request.settings.mode == EngineMode::local ? SessionEngine::Kind::offline
                                                                       : SessionEngine::Kind::byok;
        auto engine = std::make_unique<ScriptedEngine>(kind, log_);
        engine->runEndsOnClose = runsEndOnClose;
        made.push_back(engine.get());
        return engine;
    }

private:
    EngineLog& log_;
};

// Records each injected text; fails when told to.
class RecordingStrategy final : public InjectionStrategy {
public:
    struct Shared {
        QStringList texts;
        std::vector<FocusSnapshot> snapshots;
        std::vector<std::chrono::steady_clock::time_point> calledAt;
        bool fail = false;
        // Set: the injection withholds the text with this sentence for the user.
        std::optional<QString> withholds;
        // Set: each injection takes `takes` on this clock (a paste waits before it gives the clipboard
        // back), and only those that got to their end are in `finished`.
        Clock* clock = nullptr;
        Clock::Duration takes{};
        QStringList finished;
        // What the strategy says typing a text key by key takes (none: it does not type keys).
        Clock::Duration typingTime{};
        // Set with `clock`: the text goes out key by key, a character each `characterEvery` during `takes`,
        // none after `stallsAfter` (a target that stopped reading keys); `lastTyped` the last one's time.
        Clock::Duration characterEvery{};
        std::optional<Clock::Duration> stallsAfter;
        std::optional<Clock::TimePoint> lastTyped;
    };
    explicit RecordingStrategy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    QString name() const override { return QStringLiteral("paste"); }
    Clock::Duration typingTime(const QString&) const override { return shared_->typingTime; }
    std::optional<Clock::TimePoint> lastTyped() const override { return shared_->lastTyped; }
    QCoro::Task<> inject(QString text, FocusSnapshot snapshot, std::stop_token stop) const override {
        shared_->calledAt.push_back(std::chrono::steady_clock::now());
        shared_->texts.append(text);
        shared_->snapshots.push_back(snapshot);
        if (shared_->fail) {
            throw InjectionError::unsupported(QStringLiteral("no target"));
        }
        if (shared_->withholds) {
            throw InjectionError::withheld(*shared_->withholds);
        }
        if (shared_->clock != nullptr && shared_->characterEvery > Clock::Duration::zero()) {
            Clock& clock = *shared_->clock;
            const Clock::TimePoint begin = clock.now();
            while (clock.now() - begin < shared_->takes) {
                if (!co_await sleepFor(clock, shared_->characterEvery, stop)) {
                    co_return;
                }
                if (!shared_->stallsAfter || clock.now() - begin <= *shared_->stallsAfter) {
                    shared_->lastTyped = clock.now();
                }
            }
        } else if (shared_->clock != nullptr) {
            const bool typed = co_await sleepFor(*shared_->clock, shared_->takes, stop);
            if (!typed) {
                co_return;
            }
        }
        shared_->finished.append(text);
    }

private:
    std::shared_ptr<Shared> shared_;
};

class CountingAnalytics final : public AnalyticsSink {
public:
    struct Ended {
        QString mode;
        std::int64_t wordCount;
        std::int64_t durationMs;
        bool hadError;
    };
    std::vector<Ended> ended;
    QStringList errors;
    int started = 0;

    void voiceSessionStarted(const QString&, const QString&, bool, const QString&) override { ++started; }
    void voiceSessionEnded(const QString& mode, std::int64_t wordCount, std::int64_t durationMs,
                           bool hadError) override {
        ended.push_back({mode, wordCount, durationMs, hadError});
    }
    void voiceSessionError(const QString& errorType) override { errors.append(errorType); }

    // The other events, each as one line: "modeSwitched server>local", "signInFailed email:network".
    QStringList events;
    void modeSwitched(const QString& from, const QString& to) override {
        events.append(QLatin1String("modeSwitched ") + from + QLatin1Char('>') + to);
    }
    void languageSelected(const QString& code) override {
        events.append(QLatin1String("languageSelected ") + code);
    }
    void identifyFromIDToken(const QString& token) override {
        events.append(QLatin1String("identify ") + token);
    }
    void signInCompleted(const QString& method) override {
        events.append(QLatin1String("signInCompleted ") + method);
    }
    void signInFailed(const QString& method, const QString& error) override {
        events.append(QLatin1String("signInFailed ") + method + QLatin1Char(':') + error);
    }
    void reset() override { events.append(QStringLiteral("reset")); }
    void permissionGranted() override { events.append(QStringLiteral("permissionGranted")); }
    void permissionDenied() override { events.append(QStringLiteral("permissionDenied")); }
    void accessibilityEnabled() override { events.append(QStringLiteral("accessibilityEnabled")); }
};

// No user unless the test puts one in: `cached` for the stored sign-in, `signInAnswer` for signIn().
class ScriptedAuth final : public AuthProvider {
public:
    std::optional<AuthToken> cached;
    std::variant<AuthToken, AuthError, TransportError> signInAnswer = AuthError::notConfigured();
    int signOuts = 0;

    bool isConfigured() const override { return false; }
    QCoro::Task<std::optional<AuthToken>> cachedToken() override { co_return cached; }
    QCoro::Task<AuthToken> signIn() override {
        if (const auto* token = std::get_if<AuthToken>(&signInAnswer)) {
            co_return *token;
        }
        if (const auto* error = std::get_if<AuthError>(&signInAnswer)) {
            throw *error;
        }
        throw std::get<TransportError>(signInAnswer);
    }
    QCoro::Task<AuthToken> refresh() override { throw AuthError::notConfigured(); }
    QCoro::Task<> signOut() override {
        ++signOuts;
        cached.reset();
        co_return;
    }
};

// The e-mail and browser sign-in, answering what the test puts in `answer`; counts its calls by name.
class ScriptedSignIn final : public InteractiveSignIn {
public:
    std::variant<AuthToken, AuthError> answer = AuthError::network(QStringLiteral("offline"));
    QStringList calls;
    QCoro::Task<AuthToken> signInWithEmail(QString, QString) override {
        return reply(QStringLiteral("email"));
    }
    QCoro::Task<AuthToken> createAccountWithEmail(QString, QString) override {
        return reply(QStringLiteral("create"));
    }
    QCoro::Task<AuthToken> signInWithGoogle(std::stop_token) override {
        return reply(QStringLiteral("google"));
    }

private:
    QCoro::Task<AuthToken> reply(QString call) {
        calls.append(call);
        if (const auto* token = std::get_if<AuthToken>(&answer)) {
            co_return *token;
        }
        throw std::get<AuthError>(answer);
    }
};

// The gateway client: a start that fails while `failStart` is set, a stop that never returns while
// `stopHangs` is set.
class ScriptedGateway final : public GatewayConnection {
public:
    bool failStart = false;
    bool stopHangs = false;
    int starts = 0;
    int stops = 0;
    QCoro::Task<> start() override {
        ++starts;
        if (failStart) {
            throw std::runtime_error("connection refused");
        }
        co_return;
    }
    QCoro::Task<> stop() override {
        ++stops;
        if (stopHangs) {
            ++hangingStops_;
            co_await never_.wait();
            --hangingStops_;
        }
    }
    // A stop still hanging ends with the gateway, before the test's end leaves no event loop to end it.
    ~ScriptedGateway() override {
        never_.complete();
        ThreadHandle::runPendingUntil([this] { return hangingStops_ == 0; });
    }

private:
    int hangingStops_ = 0;
    Completion never_;
};

// The wand's selection, counting the captures.
class ScriptedSelection final : public SelectionSource {
public:
    QString text;
    bool unread = false;
    int captures = 0;
    std::shared_ptr<Completion> hold;  // set: the answer waits for it
    QCoro::Task<WandSelection> selectedText(FocusSnapshot) override {
        ++captures;
        if (hold) {
            co_await hold->wait();
        }
        co_return WandSelection{text, unread};
    }
};

// A default input that appears at the given poll (0: there at once; none: never).
class ScriptedInputDevices final : public InputDevices {
public:
    std::optional<int> appearsAtQuery = 0;
    int queries = 0;
    std::optional<QString> defaultInputName() override {
        const int query = queries++;
        if (appearsAtQuery && query >= *appearsAtQuery) {
            return QStringLiteral("Built-in Microphone");
        }
        return std::nullopt;
    }
};

class ScriptedMicrophoneAccess final : public MicrophoneAccess {
public:
    MicrophoneAuthorization current = MicrophoneAuthorization::authorized;
    bool answer = true;
    int requests = 0;
    std::shared_ptr<Completion> hold;  // set: the answer waits for it (the user reads the prompt)
    MicrophoneAuthorization status() const override { return current; }
    QCoro::Task<bool> request() override {
        ++requests;
        if (hold) {
            co_await hold->wait();
        }
        current = answer ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
        co_return answer;
    }
};

class NullTraceWriter final : public TraceWriter {
public:
    void write(std::string) override {}
};

// The controller with its protected steps opened for the tests.
class TestSessionController final : public SessionController {
public:
    using SessionController::beginRecording;
    using SessionController::beginSession;
    using SessionController::DictationStart;
    using SessionController::endSession;
    using SessionController::hasActiveSession;
    using SessionController::hotkeyEngine;
    using SessionController::ingest;
    using SessionController::noteSessionAmplitude;
    using SessionController::resetDictation;
    using SessionController::SessionController;
    using SessionController::setEngineSettings;
    using SessionController::setError;
    using SessionController::setInstalledModelIds;
    using SessionController::setIsSignedIn;
    using SessionController::setUiState;
    using SessionController::trace;
    bool& startInFlight() { return startInFlight_; }
    bool stopRequestedDuringStart() const { return stopRequestedDuringStart_; }
};

// A coroutine started now whose end the test can look for.
class Started {
public:
    explicit Started(QCoro::Task<> task) : done_(std::make_shared<bool>(false)) {
        launchDetached(track(std::move(task), done_), lcTest());
    }
    bool done() const { return *done_; }

private:
    static QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<bool> done) {
        co_await std::move(task);
        *done = true;
    }
    static const QLoggingCategory& lcTest() {
        static const QLoggingCategory category("pelm.test");
        return category;
    }
    std::shared_ptr<bool> done_;
};

inline FocusSnapshot editorFocus() {
    return FocusSnapshot(AccessibleElement{QStringLiteral(":1.7"), QStringLiteral("/field")}, 4242,
                         QStringLiteral("editor"), QStringLiteral("Editor"), true,
                         QDateTime::currentDateTimeUtc(), TerminalPaste::notATerminal, true);
}

// The controller's stores in a temporary data folder, the own-key keychain on a fake secret store, and
// a model store whose downloads go to a closed loopback port: they fail at once and never reach the network.
struct ControllerStorage {
    explicit ControllerStorage(Clock& clock) : providerHttp(clock), models(makeModels(clock)) {}

    std::filesystem::path dir() const { return temp.path().toStdString(); }

    QTemporaryDir temp;
    HistoryStore history{
        StorageLocation(dir()), "history.json",
        HistoryLimits{1000, AudioRetentionBudget::maxTotalBytes, AudioRetentionBudget::maxRecordings}};
    EngineSettingsStore engineSettingsStore{StorageLocation(dir()), "engine.json"};
    BindingStore bindingStore{StorageLocation(dir()), "bindings.json"};
    DictionaryStore dictionaryStore{StorageLocation(dir()), "dictionary.json"};
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    BYOKKeystore keys{Keychain(secrets)};
    ProviderHttp providerHttp;
    BYOKValidator validator{providerHttp, BYOKEndpoints{}};
    WhisperModelStore models;

private:
    WhisperModelStore makeModels(Clock& clock) const {
        return WhisperModelStore(
            StorageLocation(dir()), std::nullopt, clock,
            WhisperModelStore::Options{.bases = {QUrl(QStringLiteral("http://127.0.0.1:9/m")),
                                                 QUrl(QStringLiteral("http://127.0.0.1:9/t"))}});
    }
};

// Holds the manual clock ahead of the storage that uses it.
struct ManualClockHolder {
    ManualClock clock;
};

struct ControllerFixture : ManualClockHolder, ControllerStorage {
    // `engineFactory`: a real factory in place of the scripted one; `injector` and `focusCapturer`: the
    // desktop's in place of the recording strategy and the fake windows; `withSignInFlows`: the controller
    // gets `signInFlows` as its e-mail and browser sign-in.
    explicit ControllerFixture(bool injectionEnabled = true, SessionEngineFactory* engineFactory = nullptr,
                               std::optional<TextInjector> injector = std::nullopt,
                               FocusCapturer* focusCapturer = nullptr, bool withSignInFlows = false)
        : ControllerStorage(clock)
        , engines(engineLog)
        , injected(std::make_shared<RecordingStrategy::Shared>())
        , signposts(clock)
        , controller(SessionControllerDependencies{
              .clock = clock,
              .historyStore = history,
              .engineSettingsStore = engineSettingsStore,
              .bindingStore = bindingStore,
              .dictionaryStore = dictionaryStore,
              .engines = engineFactory != nullptr ? *engineFactory : engines,
              .makeCapture =
                  [this] {
                      return std::make_unique<AudioCapture>(microphone, std::make_shared<NullTraceWriter>());
                  },
              .focusCapturer = focusCapturer != nullptr ? *focusCapturer : focus,
              .selection = selection,
              .keys = keys,
              .validator = validator,
              .models = models,
              .inputDevices = devices,
              .microphoneAccess = microphoneAccess,
              .microphone = microphone,
              .injector = injector ? std::move(*injector)
                                   : TextInjector(TextInjector::Strategies{
                                         std::make_shared<RecordingStrategy>(injected)}),
              .auth = auth,
              .interactiveSignIn = withSignInFlows ? &signInFlows : nullptr,
              .gateway = &gateway,
              .inputAccess = inputAccess,
              .makeKeyboardTap =
                  [this] {
                      auto tap = std::make_unique<FakeKeyboardTap>(clock);
                      keyboardTaps.push_back(tap.get());
                      if (tapFailure) {
                          tap->failStartWith(*tapFailure);
                      }
                      return tap;
                  },
              .shortcutProbe = shortcutProbe,
              .activity = activity,
              .analytics = analytics,
              .signposts = signposts,
              .traceFolder = dir(),
              .injectionEnabled = injectionEnabled,
          }) {
        // A microphone that opens at once, for the dictations the start begins.
        microphone.onRecord = [](FakeMicrophone& mic) {
            mic.open(MicrophoneSource{"mic", "Microphone", 16000, 1, 3});
        };
    }

    // Starts a dictation of `source` on a scripted engine, as the start does once the capture runs. The
    // engine goes away with the dictation: after the stop, read `engineLog`.
    ScriptedEngine& record(SessionSource source = SessionSource::ptt, bool saveRecording = false,
                           std::optional<FocusSnapshot> focus = editorFocus(),
                           SessionEngine::Kind kind = SessionEngine::Kind::cloud) {
        controller.resetDictation({.source = source,
                                   .focus = std::move(focus),
                                   .pressInstant = clock.now(),
                                   .analyticsMode = QStringLiteral("server")});
        auto engine = std::make_unique<ScriptedEngine>(kind, engineLog);
        ScriptedEngine& script = *engine;
        auto capture = std::make_unique<AudioCapture>(microphone, std::make_shared<NullTraceWriter>());
        capturePtr = capture.get();
        recorder = saveRecording ? std::make_shared<AudioAccumulator>() : nullptr;
        controller.beginRecording(std::move(capture), std::move(engine), recorder, source);
        return script;
    }

    // The history store goes with the fixture: the entries being written reach it first.
    ~ControllerFixture() {
        runUntil([&] { return controller.historyWritesInFlight() == 0; });
    }

    // The permission trace's lines without their time stamps.
    QStringList traceReasons() const {
        QFile file(QDir(temp.path()).filePath(QStringLiteral("pelm-perms.log")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        static const QRegularExpression stamp(QStringLiteral(R"(^\[[^\]]*\] (.*) ax=(true|false) mic=\d$)"));
        QStringList reasons;
        for (const QString& line :
             QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto match = stamp.match(line);
            reasons.append(match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + line);
        }
        return reasons;
    }

    // Runs the stop to its end, moving the clock on while it waits.
    void stop() {
        Started stopping(controller.endSession());
        runUntil([&] { return stopping.done(); });
    }

    EngineLog engineLog;
    ScriptedEngineFactory engines;
    std::shared_ptr<RecordingStrategy::Shared> injected;
    ScriptedAuth auth;
    ScriptedSignIn signInFlows;
    ScriptedGateway gateway;
    FakeInputAccess inputAccess;
    std::vector<FakeKeyboardTap*> keyboardTaps;          // every tap made, owned by the controller
    std::optional<KeyboardTapError::Reason> tapFailure;  // set: the taps made fail to start
    FakeShortcutProbe shortcutProbe;
    ApplicationActivity activity;
    CountingAnalytics analytics;
    FakeMicrophone microphone;
    FakeDesktopWindows windows;
    FakeAccessibleText accessibility;
    FocusCapturer focus{windows, accessibility};
    ScriptedSelection selection;
    ScriptedInputDevices devices;
    ScriptedMicrophoneAccess microphoneAccess;
    Signposts signposts;
    // The controller's tasks wake once more after it is gone (a cancelled sleep, for one); they let go of
    // the clock and the stores here, while those still exist.
    struct FinishPendingWork {
        ~FinishPendingWork() {
            while (ThreadHandle::runPending() > 0) {
            }
        }
    } finishPendingWork;
    TestSessionController controller;
    AudioCapture* capturePtr = nullptr;
    std::shared_ptr<AudioAccumulator> recorder;
};

// Puts a model file where the model store finds `id` installed.
inline void installModel(ControllerFixture& f, const char* id) {
    const auto path = f.models.localURL(*WhisperModel::byId(QString::fromLatin1(id)));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "model bytes";
}

// What "engine.json" holds, read by a store of its own.
inline StoredEngineSettings storedSettings(const ControllerFixture& f) {
    EngineSettingsStore reader(StorageLocation(f.dir()), "engine.json");
    return runTask(reader.current());
}

}  // namespace pelm::testing
