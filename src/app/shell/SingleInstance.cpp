/*
 * Decides whether this process becomes the running Pelm or hands its launch to one that already
 * is. launchRequest builds the message from the command line, and claim either starts listening or
 * forwards that message over the listener's socket path. In the primary process, whatever the
 * listener receives comes out as showWindowRequested.
 */
#include "app/shell/SingleInstance.h"

#include <QWidget>

#include "core/Logging.h"
#include "platform/linux/RedirectChannel.h"
#include "platform/linux/SchemeHandlerEntry.h"

PELM_LOGGING_CATEGORY(lcSingleInstance, PELM_SUBSYSTEM_APP, "SingleInstance")

namespace pelm {

QUrl showWindowRequest() {
    return QUrl(QStringLiteral("com.pelm.app.instance:show"));
}

QUrl launchRequest(const QStringList& arguments) {
    // The list includes the program name, so two entries mean exactly one argument. A file URL, an
    // invalid URL or a scheme that isValidUrlScheme turns down falls through to the plain show
    // request.
    if (arguments.size() == 2) {
        const QUrl url(arguments.at(1), QUrl::StrictMode);
        if (url.isValid() && isValidUrlScheme(url.scheme()) && !url.isLocalFile()) {
            return url;
        }
    }
    return showWindowRequest();
}

SingleInstance::SingleInstance(RedirectListener& listener, QObject* parent)
    : QObject(parent), listener_(listener) {
    // Connected before claim starts the listening, so a request that arrives right afterwards is
    // not missed.
    connect(&listener_, &RedirectListener::redirectReceived, this, &SingleInstance::showWindowRequested);
}

SingleInstance::~SingleInstance() = default;

// The request is used only when the socket is taken; a primary or failed result from listen leaves
// it unsent.
SingleInstance::Claim SingleInstance::claim(const QUrl& request) {
    switch (listener_.listen()) {
        case RedirectListener::ListenResult::listening:
            return Claim::primary;
        case RedirectListener::ListenResult::failed:
            return Claim::failed;
        case RedirectListener::ListenResult::alreadyRunning:
            break;
    }
    switch (forwardRedirect(request, listener_.socketPath())) {
        case ForwardResult::delivered:
            qCInfo(lcSingleInstance) << "Pelm is already running; handed the launch over to it";
            return Claim::handedOver;
        case ForwardResult::noListener:
        case ForwardResult::failed:
            break;
    }
    qCWarning(lcSingleInstance) << "another Pelm holds" << listener_.socketPath() << "but did not answer";
    return Claim::failed;
}

void presentWindow(QWidget& window) {
    // Clears just the minimized bit, so a window that was maximized comes back maximized.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace pelm
