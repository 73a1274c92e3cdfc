/*
 * Puts the content widget into the main window and adds a menu for the update check and for
 * quitting. The update entry is enabled or disabled as the updater reports, while the quit entry
 * only emits quitRequested() and leaves the ending to its receiver.
 */
#include "app/shell/ApplicationWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/controller/UpdaterApi.h"

namespace pelm {

ApplicationWindow::ApplicationWindow(QWidget* content, UpdaterApi& updater, QWidget* parent)
    : QMainWindow(parent), updater_(updater) {
    setObjectName(QStringLiteral("dashboard"));
    setWindowTitle(QStringLiteral("Pelm"));
    setCentralWidget(content);
    // Takes the larger value per axis, after the content is set so that its minimum size counts.
    resize(kDefaultSize.expandedTo(minimumSizeHint()));

    QMenu* application = menuBar()->addMenu(QStringLiteral("Pelm"));
    checkForUpdates_ = application->addAction(QStringLiteral("Check for Updates…"));
    // The signal below reports later changes only, so the first state is read here.
    checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
    connect(checkForUpdates_, &QAction::triggered, this, [this] { updater_.checkForUpdates(); });
    connect(&updater_, &UpdaterApi::canCheckForUpdatesChanged, this,
            [this] { checkForUpdates_->setEnabled(updater_.canCheckForUpdates()); });
    application->addSeparator();
    quit_ = application->addAction(QStringLiteral("Quit Pelm"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Active wherever the focus is inside the window, also while the menu is closed.
    quit_->setShortcutContext(Qt::WindowShortcut);
    connect(quit_, &QAction::triggered, this, &ApplicationWindow::quitRequested);
}

ApplicationWindow::~ApplicationWindow() = default;

}  // namespace pelm
