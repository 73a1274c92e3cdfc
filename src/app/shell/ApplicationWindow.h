#pragma once
// The one window titled "Pelm": the window root as its content and the application menu in its menu bar
// ("Check for Updates…", greyed out while no check can start, and "Quit Pelm" on Ctrl+Q). Closing the
// window only hides it; Pelm keeps running in the tray.

#include <QMainWindow>

class QAction;

namespace pelm {

class UpdaterApi;

class ApplicationWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{1000, 720};

    // The window takes `content` over; `updater` must outlive it.
    ApplicationWindow(QWidget* content, UpdaterApi& updater, QWidget* parent = nullptr);
    ~ApplicationWindow() override;

    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* quitAction() const { return quit_; }

signals:
    // "Quit Pelm": the application runs its bounded shutdown and then quits.
    void quitRequested();

private:
    UpdaterApi& updater_;
    QAction* checkForUpdates_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace pelm
