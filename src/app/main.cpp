// Pelm's entry point: one Pelm per user session (a second launch brings the running one's window
// forward and exits), the launch environment read once over the endpoints file, then the application.

#include <QApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>

#include "app/program/PelmApp.h"
#include "app/shell/LaunchEnvironment.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/SingleInstance.h"
#include "endpoints/ServiceEndpoints.h"
#include "platform/linux/RedirectChannel.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelm"));
    QApplication::setApplicationVersion(QStringLiteral(PELM_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("pelm.app"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.pelm.app"));
    // Closing the window leaves Pelm running in the tray; only a quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    pelm::RedirectListener redirects;
    pelm::SingleInstance instance(redirects);
    if (instance.claim(pelm::launchRequest(QApplication::arguments())) ==
        pelm::SingleInstance::Claim::handedOver) {
        return 0;
    }
    // Before anything that runs work: from here on every quit goes through the bounded shutdown.
    pelm::QuitSignals quitSignals;

    const pelm::ServiceEndpoints endpoints = pelm::ServiceEndpoints::readFile();
    pelm::LaunchEnvironment environment =
        pelm::readLaunchEnvironment(QProcessEnvironment::systemEnvironment(), endpoints.gateway);

    pelm::PelmApp pelmApp(redirects, std::move(environment), endpoints);
    QObject::connect(&instance, &pelm::SingleInstance::showWindowRequested, &pelmApp,
                     &pelm::PelmApp::showWindow);
    QObject::connect(&quitSignals, &pelm::QuitSignals::quitRequested, &pelmApp, &pelm::PelmApp::quit);
    pelmApp.start();
    const int status = QApplication::exec();
    pelmApp.shutDownIfStillRunning();
    return status;
}
