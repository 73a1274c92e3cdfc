/*
 * Relays Qt's state changes as becameActive; the QGuiApplication must exist before construction,
 * since the connection is made to qGuiApp there.
 */
#include "app/controller/ApplicationActivity.h"

#include <QGuiApplication>

namespace pelm {

GuiApplicationActivity::GuiApplicationActivity(QObject* parent) : ApplicationActivity(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            emit becameActive();
        }
    });
}

}  // namespace pelm
