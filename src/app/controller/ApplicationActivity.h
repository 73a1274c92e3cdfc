#pragma once
// Tells the controller that Pelm has become the active application (the user came back to it, perhaps
// from the desktop's settings), when permissions are read again. A seam so that the controller library
// needs no GUI application and tests announce it themselves; GuiApplicationActivity follows the
// running QGuiApplication.

#include <QObject>

namespace pelm {

class ApplicationActivity : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void becameActive();
};

// Announces every change of the GUI application's state to Qt::ApplicationActive.
class GuiApplicationActivity final : public ApplicationActivity {
    Q_OBJECT

public:
    explicit GuiApplicationActivity(QObject* parent = nullptr);
};

}  // namespace pelm
