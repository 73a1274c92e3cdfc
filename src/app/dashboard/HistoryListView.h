#pragma once
// The History page's list view: the painted rows of HistoryList, reached from the keyboard and by
// assistive technology as if each row and its buttons were widgets of their own.
//
// Keyboard: Tab enters the list at its current row (the first entry at first); the arrows, Page Up/Down,
// Home and End move between entries (day headings are skipped); Tab and Shift+Tab go through the current
// row's buttons before they leave the list; Return, Enter or Space opens or closes the row, or runs the
// button that has the keyboard. A screen reader sees a list of the day headings and the entry rows, each
// row with its copy, playback and delete buttons, every one named and with a press action.

#include <memory>
#include <optional>
#include <vector>

#include <QListView>
#include <QUuid>

#include "app/dashboard/HistoryList.h"

namespace pelm {

class HistoryAccessibleItems;

class HistoryListView : public QListView {
    Q_OBJECT

public:
    HistoryListView(HistoryListModel& model, HistoryRowDelegate::RowState state, QWidget* parent = nullptr);
    ~HistoryListView() override;

    HistoryListModel& historyModel() const { return model_; }
    HistoryRowDelegate& delegate() const { return *delegate_; }

    // The entry of the current row; nullptr when there is none.
    const HistoryEntry* currentEntry() const;
    // The current row's button that has the keyboard; none while the row itself has it.
    std::optional<HistoryRowAction> focusedAction() const { return focusedAction_; }
    // Makes the row of entry `id` current, and `action`'s button (none: the row) the one with the keyboard.
    void focusRow(const QUuid& id, std::optional<HistoryRowAction> action);
    // Where `action`'s button of the row of entry `id` lies, in the viewport; empty when not listed.
    QRect actionRect(const QUuid& id, HistoryRowAction action) const;

    // Runs what a click on the row of entry `id`, or on its button, runs, once control is back in the
    // event loop (the action may rebuild the list under its caller).
    void activateLater(const QUuid& id);
    void triggerLater(const QUuid& id, HistoryRowAction action);

    HistoryAccessibleItems& accessibleItems() const { return *accessibleItems_; }

signals:
    // The row of entry `id` was clicked, or activated from the keyboard or by assistive technology.
    void rowActivated(const QUuid& id);
    // A button of the row of entry `id` was clicked, or run from the keyboard or by assistive technology.
    void actionTriggered(HistoryRowAction action, const QUuid& id);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void setFocusedAction(std::optional<HistoryRowAction> action);
    // The entry row at `row`, else the nearest one below it, else above it (above first when `upward`);
    // -1 without entries.
    int entryRowNear(int row, bool upward = false) const;
    void rememberCurrent();
    void restoreCurrent();

    HistoryListModel& model_;
    HistoryRowDelegate* delegate_;
    std::unique_ptr<HistoryAccessibleItems> accessibleItems_;
    std::optional<HistoryRowAction> focusedAction_;
    // The current entry and its row while the model is rebuilt.
    std::optional<QUuid> currentBeforeReset_;
    int currentRowBeforeReset_ = -1;
};

}  // namespace pelm
