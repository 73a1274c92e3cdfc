#include <QApplication>
#include <QMainWindow>

#include "endpoints/ServiceEndpoints.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelm"));
    QApplication::setOrganizationDomain(QStringLiteral("pelm.app"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.pelm.app"));

    // Where every outside service is, read once; the controller hands each module its addresses.
    [[maybe_unused]] const pelm::ServiceEndpoints endpoints = pelm::ServiceEndpoints::readFile();

    QMainWindow dashboard;
    dashboard.setObjectName(QStringLiteral("dashboard"));
    dashboard.setWindowTitle(QStringLiteral("Pelm"));
    dashboard.resize(1000, 720);
    dashboard.show();

    return QApplication::exec();
}
