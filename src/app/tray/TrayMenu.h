#pragma once
// TrayMenu: Pelm's icon in the system tray and its menu: the dictation state in one status line, start
// and stop of a hands-free dictation, "Open Dashboard", the output submenu (type in the spoken language,
// or translate into one of the 47 languages), "Check for Updates…" and "Quit Pelm".
//
// It keeps no state: texts, symbols, checkmarks and enabled states are derived from the controller and
// the updater whenever one of their values changes, and again just before the menu opens. Actions call
// the controller (awaited calls run as launched tasks) or ask the application through signals: the
// shell opens the dashboard and runs its bounded shutdown for a quit.
//
// When the desktop has no system tray the menu still exists (the dashboard window stays reachable by
// starting Pelm again); that is logged once and nothing else changes.

#include <QColor>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "app/controller/UiController.h"
#include "app/controller/UpdaterApi.h"

class QAction;

namespace pelm {

// The status line of a state: a symbol in a colour, and a label. An error shows only "Error".
struct StatusHeader {
    QString symbol;
    QColor color;
    QString label;
};
StatusHeader statusHeader(const SessionUIState& state);

// "Translate to <language>" while translation is on, else "Output: Type".
QString outputMenuTitle(const UiController& controller);

// The tray icon's symbol by state.
QString trayIconSymbol(const SessionUIState& state);

class TrayMenu : public QObject {
    Q_OBJECT

public:
    TrayMenu(UiController& controller, UpdaterApi& updater, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() { return &menu_; }
    QSystemTrayIcon* trayIcon() { return &trayIcon_; }

    // Shows the tray icon (logs when the desktop has no system tray).
    void show();

signals:
    // "Open Dashboard": show the one dashboard window and bring it forward.
    void openDashboardRequested();
    // "Quit Pelm": the application should shut down (bounded) and quit.
    void quitRequested();

private:
    void build();
    void refresh();
    void refreshIcon();
    void chooseDictation();
    void chooseLanguage(const TranslationLanguage& language);

    UiController& controller_;
    UpdaterApi& updater_;
    // Each submenu is a child of the menu it opens from (declared after it, so destroyed first).
    QMenu menu_;
    QMenu outputMenu_;
    QMenu translateMenu_;
    QSystemTrayIcon trayIcon_;
    QAction* status_ = nullptr;
    QAction* dictation_ = nullptr;
    QAction* typeInSpokenLanguage_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QList<QAction*> languages_;
};

}  // namespace pelm
