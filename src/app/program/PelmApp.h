#pragma once
// Everything Pelm is made of, built once per process in dependency order and torn down in reverse: the
// stores in the data folder, the platform's Linux backends, the sign-in provider, the engines and the
// gateway client, the one SessionController, the update controller, the window, the bubble and the tray.
// start() shows the window and runs the start-up once; quit() is the one way out, whoever asks (the
// menu's "Quit Pelm", the tray, the session ending, a signal): the controller's bounded shutdown, then the
// event loop ends. Main thread.

#include <memory>

#include <QObject>
#include <QSettings>

#include "app/controller/AnalyticsSink.h"
#include "app/controller/ApplicationActivity.h"
#include "app/controller/GatewayConnection.h"
#include "app/controller/InteractiveSignIn.h"
#include "app/controller/ModeEngines.h"
#include "app/controller/SessionController.h"
#include "app/controller/StartServices.h"
#include "app/design/UserDefaults.h"
#include "app/program/DesktopBackends.h"
#include "app/program/FocusedWidgetText.h"
#include "app/shell/LaunchEnvironment.h"
#include "app/shell/UpdatePrompter.h"
#include "app/shell/UpdaterController.h"
#include "byok/BYOKKeystore.h"
#include "byok/BYOKValidator.h"
#include "byok/ProviderHttp.h"
#include "core/TaskScope.h"
#include "core/WorkerThread.h"
#include "endpoints/ServiceEndpoints.h"
#include "inject/FocusSnapshot.h"
#include "inject/SelectionCapturer.h"
#include "net/HttpExchange.h"
#include "network/GatewayClient.h"
#include "storage/BindingStore.h"
#include "storage/DictionaryStore.h"
#include "storage/EngineSettingsStore.h"
#include "storage/HistoryStore.h"
#include "storage/StorageLocation.h"
#include "telemetry/Signposts.h"
#include "whisper/WhisperModelStore.h"

namespace pelm {

class ApplicationWindow;
class AuthProvider;
class BubbleWindowController;
class FirebaseAuthProvider;
class RedirectListener;
class TrayMenu;
class WebAuthSession;
class X11BubblePanelPlatform;

class PelmApp final : public QObject {
    Q_OBJECT

public:
    // `redirects` is the process's listener for sign-in redirects (also the single-instance socket); it
    // must outlive this object.
    PelmApp(RedirectListener& redirects, LaunchEnvironment environment, ServiceEndpoints endpoints,
            QObject* parent = nullptr);
    ~PelmApp() override;

    // Analytics, the crash hook, the window (shown and brought forward), the bubble and tray, then the
    // controller's start-up. Once.
    void start();
    // Shows, raises and activates the window (a second launch, the tray's "Open Dashboard").
    void showWindow();
    // The bounded shutdown, then the event loop ends; a second request while one runs does nothing.
    void quit();
    // For an event loop that ended some other way (the session manager's quit): runs the bounded shutdown
    // on a loop of its own unless it has run. Call after the application's loop has returned.
    void shutDownIfStillRunning();

    SessionController& controller() { return controller_; }
    ApplicationWindow& window() { return *window_; }

signals:
    void shutDownFinished();

private:
    // The window's content: the account check, the onboarding, the sign-in gate or the dashboard.
    QWidget* makeWindowRoot();
    QCoro::Task<> followAccessibleFocus();
    QCoro::Task<> shutDownAndQuit();
    QCoro::Task<> shutDown();

    Clock& clock_;
    LaunchEnvironment environment_;
    ServiceEndpoints endpoints_;
    StorageLocation storage_;
    HistoryStore history_;
    EngineSettingsStore engineSettings_;
    BindingStore bindings_;
    DictionaryStore dictionary_;
    DesktopBackends desktop_;
    FocusedWidgetText ownWindow_;
    FocusCapturer focus_;
    SelectionCapturer selectionCapturer_;
    CapturedSelection selection_;
    MicrophoneInputDevices inputDevices_;
    PlatformMicrophoneAccess microphoneAccess_;
    GuiApplicationActivity activity_;
    std::shared_ptr<WebAuthSession> webAuth_;
    std::unique_ptr<FirebaseAuthProvider> firebase_;  // none without a sign-in configuration
    std::unique_ptr<AuthProvider> stubAuth_;          // in its place then: nobody can sign in
    AuthProvider& auth_;
    std::unique_ptr<InteractiveSignIn> interactiveSignIn_;
    BYOKKeystore keys_;
    ProviderHttp providerHttp_;
    BYOKValidator validator_;
    WhisperModelStore models_;
    GatewayClient gateway_;
    ClientConnection<GatewayClient> gatewayConnection_;
    WorkerThread whisperWorker_;
    ModeEngineFactory engines_;
    ProductAnalyticsSink analytics_;
    Signposts signposts_;
    SessionController controller_;
    QSettings settings_;
    HttpExchange updateHttp_;
    UpdaterController updater_;
    UserDefaults defaults_;
    std::unique_ptr<ApplicationWindow> window_;
    std::unique_ptr<UpdatePrompter> updatePrompter_;
    std::unique_ptr<X11BubblePanelPlatform> bubblePlatform_;
    std::unique_ptr<BubbleWindowController> bubble_;
    std::unique_ptr<TrayMenu> tray_;
    bool started_ = false;
    bool quitting_ = false;
    bool shutDown_ = false;
    TaskScope tasks_;
};

}  // namespace pelm
