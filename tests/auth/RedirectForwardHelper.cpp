// redirect_forward_helper URL [SOCKET]: what a second Pelm process does with a sign-in redirect it was
// started with: forwards it to the running one (default socket: $XDG_RUNTIME_DIR/com.pelm.app.redirect).
// Exit status: 0 delivered, 2 nobody listens, 3 failed, 64 bad arguments.
#include <QCoreApplication>
#include <QUrl>

#include "platform/linux/RedirectChannel.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        return 64;
    }
    const QUrl url(arguments[1], QUrl::StrictMode);
    const QString socket = arguments.size() == 3 ? arguments[2] : pelm::defaultRedirectSocketPath();
    switch (pelm::forwardRedirect(url, socket)) {
        case pelm::ForwardResult::delivered:
            return 0;
        case pelm::ForwardResult::noListener:
            return 2;
        case pelm::ForwardResult::failed:
            break;
    }
    return 3;
}
