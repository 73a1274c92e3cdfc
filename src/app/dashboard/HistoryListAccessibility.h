#pragma once
// How assistive technology sees the History list: a list whose children are the day headings and the
// entry rows (named by their transcript, described by their meta line, pressed to open or close), each
// row with its buttons (named by their tooltip, pressed to run). The rows and buttons are painted, so
// their accessible objects are made here, and kept by entry: the object a screen reader holds stays the
// same while the list is rebuilt around it, and the objects of entries no longer listed go.

#include <utility>

#include <QAccessible>
#include <QHash>
#include <QString>
#include <QUuid>

#include "app/dashboard/HistoryList.h"

namespace pelm {

class HistoryListView;

// Lets Qt make the list's accessible object; only the first call does anything.
void installHistoryListAccessibility();

class HistoryAccessibleItems {
public:
    explicit HistoryAccessibleItems(HistoryListView& view);
    ~HistoryAccessibleItems();
    HistoryAccessibleItems(const HistoryAccessibleItems&) = delete;
    HistoryAccessibleItems& operator=(const HistoryAccessibleItems&) = delete;

    // The object of the model's row `row` (a day heading or an entry's row); nullptr outside the model.
    QAccessibleInterface* row(int row);
    // The object of `action`'s button in the row of entry `entry`.
    QAccessibleInterface* button(const QUuid& entry, HistoryRowAction action);
    // Deletes the objects of the headings, entries and buttons the list no longer shows.
    void forgetUnlisted();

private:
    HistoryListView& view_;
    QHash<QString, QAccessible::Id> headings_;
    QHash<QUuid, QAccessible::Id> rows_;
    QHash<std::pair<QUuid, int>, QAccessible::Id> buttons_;
};

}  // namespace pelm
