/*
 * Wires the whole application together in one constructor, starts its visible parts and background
 * work in start(), and takes it down through a coroutine. Members hold references to members
 * declared before them, so declaration order in the class is part of the design. quit() and
 * shutDownIfStillRunning() both lead to shutDown(), and the flags started_, quitting_ and
 * shutDown_ keep start-up and shutdown from running twice. Long-running steps are launched on
 * tasks_, which is declared last and so is destroyed before the members its coroutines use.
 */
#include "app/program/PelmApp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "analytics/Analytics.h"
#include "app/bubble/BubbleWindowController.h"
#include "app/bubble/linux/X11BubblePanelPlatform.h"
#include "app/controller/GatewayTokenProvider.h"
#include "app/dashboard/DashboardWindow.h"
#include "app/root/DashboardContainer.h"
#include "app/shell/ApplicationWindow.h"
#include "app/shell/CrashReporting.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UpdatePrompter.h"
#include "app/tray/TrayMenu.h"
#include "app/welcome/WelcomeView.h"
#include "auth/FirebaseAuthProvider.h"
#include "auth/Keychain.h"
#include "auth/StubAuthProvider.h"
#include "core/InstalledDataFolder.h"
#include "core/Logging.h"
#include "platform/linux/BrowserWebAuthSession.h"
#include "storage/HistoryEntry.h"

PELM_LOGGING_CATEGORY(lcPelmApp, PELM_SUBSYSTEM_APP, "Application")

namespace pelm {

namespace {

// How long the clipboard manager may take to copy our clipboard at exit: a short moment more than the
// controller's bounded shutdown.
constexpr std::chrono::milliseconds clipboardHandOverLimit{1000};

}  // namespace

// Members are built in the order the class declares them, whatever the order written here: one
// moved above something it takes by reference would receive an object not yet constructed.
// ownWindow_, activity_, analytics_, settings_ and defaults_ are missing from the list because
// they are default-constructed in their declared places. The parameters environment and endpoints
// are moved from at once, so later initialisers read environment_ and endpoints_ instead.
PelmApp::PelmApp(RedirectListener& redirects, LaunchEnvironment environment, ServiceEndpoints endpoints,
                 QObject* parent)
    : QObject(parent)
    , clock_(SteadyClock::instance())
    , environment_(std::move(environment))
    , endpoints_(std::move(endpoints))
    , storage_(resolveStorageLocation("Pelm"))
    , history_(storage_, "history.json",
               HistoryLimits{1000, AudioRetentionBudget::maxTotalBytes, AudioRetentionBudget::maxRecordings})
    , engineSettings_(storage_, "engine.json")
    , bindings_(storage_, "bindings.json")
    , dictionary_(storage_, "dictionary.json")
    , desktop_(clock_)
    , focus_(desktop_.windows, desktop_.accessibility, &desktop_.userActions)
    , selectionCapturer_(desktop_.injection, ownWindow_, desktop_.lastPress, 4000, 300)
    , selection_(selectionCapturer_)
    , inputDevices_(desktop_.microphone)
    , microphoneAccess_(desktop_.microphone)
    , webAuth_(std::make_shared<BrowserWebAuthSession>(redirects, clock_))
    , firebase_(FirebaseAuthProvider::fromInstalledConfiguration(FirebaseAuthServices{
          .keychain = Keychain(desktop_.secrets), .webAuth = webAuth_, .endpoints = endpoints_.signIn}))
    , stubAuth_(firebase_ ? nullptr : std::make_unique<StubAuthProvider>())
    , auth_(firebase_ ? static_cast<AuthProvider&>(*firebase_) : *stubAuth_)
    , interactiveSignIn_(firebase_ ? std::make_unique<ProviderSignIn<FirebaseAuthProvider>>(*firebase_)
                                   : nullptr)
    , keys_(Keychain(desktop_.secrets))
    , providerHttp_(clock_)
    , validator_(providerHttp_, endpoints_.ownKey)
    , models_(storage_, std::filesystem::path(installedDataFolder().toStdString()), clock_,
              WhisperModelStore::Options{.bases = endpoints_.models})
    , gateway_(GatewayClient::Config(environment_.gatewayHost, environment_.gatewayPort,
                                     environment_.gatewayUsesTLS, environment_.fixedIdToken),
               makeGatewayTokenProvider(auth_))
    , gatewayConnection_(gateway_)
    , whisperWorker_("whisper")
    , engines_(ModeEngineFactory::Services{.gateway = gateway_,
                                           .http = providerHttp_,
                                           .endpoints = endpoints_.ownKey,
                                           .whisperWorker = whisperWorker_,
                                           .clock = clock_})
    , signposts_(clock_)
    , controller_(SessionControllerDependencies{
          .clock = clock_,
          .historyStore = history_,
          .engineSettingsStore = engineSettings_,
          .bindingStore = bindings_,
          .dictionaryStore = dictionary_,
          .engines = engines_,
          .makeCapture =
              [this] { return std::make_unique<AudioCapture>(desktop_.microphone, makeAudioTraceWriter()); },
          .focusCapturer = focus_,
          .selection = selection_,
          .keys = keys_,
          .validator = validator_,
          .models = models_,
          .inputDevices = inputDevices_,
          .microphoneAccess = microphoneAccess_,
          .microphone = desktop_.microphone,
          .injector = TextInjector(desktop_.injection, ownWindow_),
          .auth = auth_,
          .interactiveSignIn = interactiveSignIn_.get(),
          .gateway = &gatewayConnection_,
          .inputAccess = desktop_.inputAccess,
          .makeKeyboardTap = [this] { return desktop_.makeKeyboardTap(); },
          .shortcutProbe = desktop_.shortcutProbe,
          .activity = activity_,
          .analytics = analytics_,
          .signposts = signposts_,
          .injectionEnabled = environment_.injectionEnabled,
      })
    , updateHttp_(clock_)
    , updater_(
          updateHttp_, clock_, settings_,
          UpdaterOptions{.feed = updateFeedAddress(endpoints_.updateFeed, environment_.updateFeedOverride),
                         .currentVersion = QCoreApplication::applicationVersion()})
    , tasks_(lcPelmApp()) {
    // noquote() prints the text as it is; a QString would otherwise be logged in quotes with its
    // special characters escaped.
    for (const QString& warning : environment_.warnings) {
        qCWarning(lcPelmApp).noquote() << warning;
    }
    // By now the choice is made: auth_ refers to the stub, and the controller was given a null
    // interactiveSignIn. The application still starts, so the log is where the cause shows.
    if (!firebase_) {
        qCWarning(lcPelmApp) << "no sign-in configuration (GoogleService-Info.plist) is installed: nobody can"
                                " sign in";
    }

    // Built in the body, when every member exists: the pages use defaults_, which is declared
    // after updater_ and would not be ready for an earlier initialiser.
    window_ = std::make_unique<ApplicationWindow>(makeWindowRoot(), updater_);
    connect(window_.get(), &ApplicationWindow::quitRequested, this, &PelmApp::quit);
    updatePrompter_ = std::make_unique<UpdatePrompter>(updater_, defaults_, window_.get());
}

PelmApp::~PelmApp() {
    // The screens and the bubble observe the controller: they go first.
    tray_.reset();
    // The bubble holds a reference to the platform object, so it goes before it. If start() never
    // ran, these pointers are null and reset() does nothing.
    bubble_.reset();
    bubblePlatform_.reset();
    window_.reset();
}

// Gives the container factories instead of finished pages. They run after this function has
// returned, so they capture this and no locals, and whatever they read is read when the page is
// made.
QWidget* PelmApp::makeWindowRoot() {
    RootPageFactories pages;
    pages.onboarding = [this](std::function<void()> finished, SheetFactory signInSheet, QWidget* parent) {
        auto* onboarding = new WelcomeView(controller_, defaults_, std::move(finished), parent);
        onboarding->setSignInSheetFactory(std::move(signInSheet));
        // Asked each time an onboarding page is built, so it reflects the tray at that moment and
        // not at launch.
        onboarding->setSystemTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        return static_cast<QWidget*>(onboarding);
    };
    pages.dashboard = [this](SheetFactory signInSheet, QWidget* parent) {
        SettingsHooks hooks;
        hooks.signInSheet = std::move(signInSheet);
        return static_cast<QWidget*>(
            new DashboardWindow(controller_, desktop_.player, updater_, defaults_, std::move(hooks), parent));
    };
    return new DashboardContainer(controller_, defaults_, std::move(pages));
}

void PelmApp::start() {
    if (started_) {
        return;
    }
    started_ = true;
    qCInfo(lcPelmApp) << "starting";
    if (environment_.analyticsEnabled && endpoints_.analyticsHost.isValid()) {
        Analytics::start(endpoints_.analyticsHost);
    }
    startCrashReportingIfConfigured(environment_);

    // primaryScreen() is null when no screen is connected; the window then keeps its default
    // position. With an available area of 1920x1040 at (0,0) and a 1000x700 frame, the centre is
    // (959,519) and the window moves to (460,170).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    showWindow();

    // Created before the bubble, which takes it by reference.
    bubblePlatform_ = std::make_unique<X11BubblePanelPlatform>(desktop_.windows);
    bubble_ = std::make_unique<BubbleWindowController>(
        controller_, *bubblePlatform_, clock_, TraceFile(TraceFile::defaultDirectory(), "pelm-bubble.log"));
    bubble_->applyVisibility(QStringLiteral("show"));

    tray_ = std::make_unique<TrayMenu>(controller_, updater_);
    // Connected before the tray is shown, so no menu choice can arrive without a receiver.
    connect(tray_.get(), &TrayMenu::openDashboardRequested, this, &PelmApp::showWindow);
    connect(tray_.get(), &TrayMenu::quitRequested, this, &PelmApp::quit);
    tray_->show();

    updater_.start();
    // The focus snapshot, text insertion and the wand's selection know the focused element only from the
    // accessibility bus's focus reports.
    tasks_.launch(followAccessibleFocus());
    // Neither task is awaited: start() returns to the event loop while both go on, and the
    // controller's start-up does not wait for the accessibility bus.
    tasks_.launch(controller_.bootstrap());
}

// A failed start is not fatal: the coroutine just ends without the log line, and the rest of the
// application runs on.
QCoro::Task<> PelmApp::followAccessibleFocus() {
    const bool following = co_await desktop_.accessibility.start();
    if (following) {
        qCInfo(lcPelmApp) << "following the focused element on the accessibility bus";
    }
}

// The constructor sets window_, so this works even before start().
void PelmApp::showWindow() {
    presentWindow(*window_);
}

void PelmApp::quit() {
    if (quitting_) {
        return;
    }
    // Set before the launch, so that a request arriving while the coroutine runs its first steps
    // already finds it. It is not cleared again.
    quitting_ = true;
    tasks_.launch(shutDownAndQuit());
}

// Kept apart from shutDown() because shutDownIfStillRunning() needs the same steps when the
// application's loop has already ended and there is nothing left to quit.
QCoro::Task<> PelmApp::shutDownAndQuit() {
    co_await shutDown();
    QCoreApplication::quit();
}

QCoro::Task<> PelmApp::shutDown() {
    qCInfo(lcPelmApp) << "shutting down";
    // Comes first, so that the clipboard handed over next is the one the controller leaves behind.
    co_await controller_.shutdown();
    // What we hold on the clipboard (the user's own contents, put back after a paste) would vanish with us.
    const bool handedOver = co_await desktop_.clipboard.handOverToManager(clipboardHandOverLimit);
    // A refusal or a timeout costs only this log line; the shutdown finishes either way.
    if (handedOver) {
        qCInfo(lcPelmApp) << "the clipboard manager keeps the clipboard";
    }
    // Set before the signal, so that whoever the signal wakes, or checks the flag later, sees the
    // shutdown as done.
    shutDown_ = true;
    emit shutDownFinished();
}

void PelmApp::shutDownIfStillRunning() {
    if (shutDown_) {
        return;
    }
    QEventLoop loop;
    // Connected before the shutdown is launched; a signal emitted earlier than the connection
    // would be lost.
    connect(this, &PelmApp::shutDownFinished, &loop, &QEventLoop::quit);
    // A quit's shutdown may still be running: wait for it rather than start a second one.
    if (!quitting_) {
        // Makes a quit() that arrives while the local loop runs do nothing.
        quitting_ = true;
        tasks_.launch(shutDown());
    }
    // The shutdown is bounded, so this loop ends.
    if (!shutDown_) {
        // The flag is checked again after the launch because a shutdown that finished without
        // suspending has already emitted its signal. Quitting a loop that is not running has no
        // effect, so exec() would then wait for good.
        loop.exec();
    }
}

}  // namespace pelm
