#pragma once
// The History screen: the transcripts of past dictations, newest first and grouped by day, with search,
// filters by input, application and saved recording, and per entry copy, playback and delete; and the
// clearing of the whole history after a confirmation. Holds only view state and its player.

#include <optional>

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include "app/dashboard/HistoryAudioPlayer.h"
#include "app/dashboard/HistoryFilter.h"
#include "app/dashboard/HistoryList.h"
#include "app/dashboard/HistoryListView.h"

class QActionGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QMessageBox;
class QStackedWidget;
class QToolButton;
class QAction;

namespace pelm {

class AudioPlayer;
class SearchResults;
class UiController;

class HistoryPage : public QWidget {
    Q_OBJECT

public:
    HistoryPage(UiController& controller, AudioPlayer& player, QWidget* parent = nullptr);
    ~HistoryPage() override;

    HistoryAudioPlayer& player() { return player_; }
    HistoryListView* listView() const { return list_; }
    HistoryListModel& model() { return model_; }
    HistoryRowDelegate& delegate() { return *delegate_; }
    // The viewport rectangle of the row of entry `id` (empty when it is not listed).
    QRect rowRect(const QUuid& id) const;
    const std::optional<QUuid>& expandedEntryID() const { return expandedEntryID_; }

    // Re-derives the list, the placeholders and the menus from the controller and the filters.
    void refresh();

private:
    QWidget* buildHeader();
    QWidget* buildContent();
    void rebuildAppMenu();
    void act(HistoryRowAction action, const QUuid& id);
    void toggleExpanded(const QUuid& id);
    qreal expansion(const QUuid& id) const;
    void stepExpansion(qreal progress);
    void relayoutRows();
    void confirmClear();
    const HistoryEntry* entry(const QUuid& id) const;

    UiController& controller_;
    HistoryAudioPlayer player_;
    history::Filter filter_;
    std::optional<QUuid> expandedEntryID_;
    QHash<QUuid, qreal> expanding_;  // rows opening or closing, by how far they are open
    QVariantAnimation expandAnimation_;

    QLineEdit* search_ = nullptr;
    QComboBox* sourcePicker_ = nullptr;
    QToolButton* filterButton_ = nullptr;
    QMenu* appMenu_ = nullptr;
    QAction* audioOnly_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* emptyState_ = nullptr;
    SearchResults* results_ = nullptr;
    HistoryListView* list_ = nullptr;
    HistoryListModel model_;
    HistoryRowDelegate* delegate_ = nullptr;
    QPointer<QMessageBox> clearDialog_;
};

}  // namespace pelm
