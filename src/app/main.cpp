#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelm"));
    QApplication::setOrganizationDomain(QStringLiteral("pelm.app"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.pelm.app"));

    QMainWindow dashboard;
    dashboard.setObjectName(QStringLiteral("dashboard"));
    dashboard.setWindowTitle(QStringLiteral("Pelm"));
    dashboard.resize(1000, 720);
    dashboard.show();

    return QApplication::exec();
}
