#pragma once
// The dashboard: a sidebar of the four sections beside the page of the selected one. Exactly one page
// exists at a time; switching sections deletes the old page with everything it held (search text,
// filters, playback), so a page always starts afresh. A new dashboard starts on Home.

#include <QPointer>
#include <QWidget>

#include "app/dashboard/DashboardSection.h"
#include "app/settings/SettingsHooks.h"

class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace pelm {

class AudioPlayer;
class UiController;
class UpdaterApi;
class UserDefaults;

class DashboardWindow : public QWidget {
    Q_OBJECT

public:
    // `player` plays the history's recordings; `updater`, `defaults` and `settingsHooks` go to the
    // Settings page. The references must outlive the window.
    DashboardWindow(UiController& controller, AudioPlayer& player, UpdaterApi& updater,
                    UserDefaults& defaults, SettingsHooks settingsHooks = {}, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    DashboardSection selection() const { return selection_; }
    void select(DashboardSection section);
    // The page now shown.
    QWidget* page() const { return page_; }
    QListWidget* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }

signals:
    void selectionChanged(DashboardSection section);

private:
    // The section of the sidebar's row `row`, chosen; nothing for a row outside the sidebar.
    void selectRow(int row);
    void followSidebarSelection();
    QWidget* makePage(DashboardSection section);
    void showPage();
    void styleRows();

    UiController& controller_;
    AudioPlayer& player_;
    UpdaterApi& updater_;
    UserDefaults& defaults_;
    SettingsHooks settingsHooks_;
    DashboardSection selection_ = DashboardSection::home;
    QSplitter* splitter_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> page_;
};

}  // namespace pelm
