#include "app/dashboard/HistoryListView.h"

#include <algorithm>
#include <iterator>

#include <QAccessible>
#include <QKeyEvent>
#include <QTimer>

#include "app/dashboard/HistoryListAccessibility.h"

namespace pelm {

HistoryListView::HistoryListView(HistoryListModel& model, HistoryRowDelegate::RowState state, QWidget* parent)
    : QListView(parent), model_(model) {
    installHistoryListAccessibility();
    state.keyboardAction = [this] {
        return focusedAction_;
    };
    delegate_ = new HistoryRowDelegate(std::move(state), this);
    setModel(&model_);
    setItemDelegate(delegate_);
    setFocusPolicy(Qt::StrongFocus);
    accessibleItems_ = std::make_unique<HistoryAccessibleItems>(*this);
    connect(delegate_, &HistoryRowDelegate::rowClicked, this, &HistoryListView::rowActivated);
    connect(delegate_, &HistoryRowDelegate::actionClicked, this, &HistoryListView::actionTriggered);
    // The view's own handlers run first and forget the current row; these put the keyboard back.
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, &HistoryListView::rememberCurrent);
    connect(&model_, &QAbstractItemModel::modelReset, this, &HistoryListView::restoreCurrent);
}

HistoryListView::~HistoryListView() = default;

const HistoryEntry* HistoryListView::currentEntry() const {
    return model_.entryAt(currentIndex());
}

void HistoryListView::focusRow(const QUuid& id, std::optional<HistoryRowAction> action) {
    const int row = model_.rowOf(id);
    if (row < 0) {
        return;
    }
    setFocus(Qt::OtherFocusReason);
    setCurrentIndex(model_.index(row));
    const HistoryEntry* entry = model_.entryAt(model_.index(row));
    const auto offered = delegate_->actions(*entry);
    setFocusedAction(action && std::ranges::find(offered, *action) != offered.end() ? action : std::nullopt);
}

QRect HistoryListView::actionRect(const QUuid& id, HistoryRowAction action) const {
    const int row = model_.rowOf(id);
    if (row < 0) {
        return {};
    }
    const QModelIndex index = model_.index(row);
    const HistoryEntry* entry = model_.entryAt(index);
    return delegate_->buttonRects(visualRect(index),
                                  delegate_->state().hasRecording(*entry))[static_cast<std::size_t>(action)];
}

void HistoryListView::activateLater(const QUuid& id) {
    QTimer::singleShot(0, this, [this, id] { emit rowActivated(id); });
}

void HistoryListView::triggerLater(const QUuid& id, HistoryRowAction action) {
    QTimer::singleShot(0, this, [this, id, action] { emit actionTriggered(action, id); });
}

void HistoryListView::keyPressEvent(QKeyEvent* event) {
    const bool activates =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    const HistoryEntry* entry = currentEntry();
    if (!activates || entry == nullptr) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) {
        return;
    }
    const QUuid id = entry->id;  // the handlers may replace the model's rows
    if (focusedAction_) {
        emit actionTriggered(*focusedAction_, id);
    } else {
        emit rowActivated(id);
    }
}

void HistoryListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Coming back with Shift+Tab lands on the last button, as if the buttons were widgets after the row.
    if (event->reason() == Qt::BacktabFocusReason) {
        if (const HistoryEntry* entry = currentEntry()) {
            setFocusedAction(delegate_->actions(*entry).back());
        }
    } else if (event->reason() == Qt::TabFocusReason) {
        setFocusedAction(std::nullopt);
    }
}

bool HistoryListView::focusNextPrevChild(bool next) {
    if (const HistoryEntry* entry = hasFocus() ? currentEntry() : nullptr) {
        // The row counts as place -1, its buttons as 0, 1, ...
        const auto offered = delegate_->actions(*entry);
        const auto at = focusedAction_ ? std::ranges::find(offered, *focusedAction_) : offered.end();
        const auto place = (at == offered.end() ? -1 : at - offered.begin()) + (next ? 1 : -1);
        if (place >= -1 && place < std::ssize(offered)) {
            setFocusedAction(place < 0 ? std::nullopt
                                       : std::optional(offered[static_cast<std::size_t>(place)]));
            return true;
        }
    }
    // The keyboard leaves the list first: back on the row while the list still had the focus, this would
    // announce the row just before the control that takes the focus.
    const bool moved = QListView::focusNextPrevChild(next);
    setFocusedAction(std::nullopt);
    return moved;
}

QModelIndex HistoryListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex target = QListView::moveCursor(action, modifiers);
    if (!target.isValid() || model_.entryAt(target) != nullptr) {
        return target;
    }
    // A day heading is not enabled, and the view refuses it as the new current row: Home, Ctrl+Home or
    // Page Up would not move at all. The entry next to it, in the direction of the move, is the target.
    const bool upward = action == MoveUp || action == MovePrevious || action == MovePageUp;
    return model_.index(entryRowNear(target.row(), upward));
}

void HistoryListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    focusedAction_.reset();
    // Tells assistive technology that the row now has the keyboard.
    QListView::currentChanged(current, previous);
}

void HistoryListView::setFocusedAction(std::optional<HistoryRowAction> action) {
    const bool changed = action != focusedAction_;
    focusedAction_ = action;
    const QModelIndex current = currentIndex();
    if (!changed || !current.isValid()) {
        return;
    }
    viewport()->update(visualRect(current));
    const HistoryEntry* entry = model_.entryAt(current);
    if (entry != nullptr && hasFocus() && QAccessible::isActive()) {
        QAccessibleInterface* focused =
            action ? accessibleItems_->button(entry->id, *action) : accessibleItems_->row(current.row());
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

int HistoryListView::entryRowNear(int row, bool upward) const {
    const int count = model_.rowCount();
    if (count == 0) {
        return -1;
    }
    const auto isEntry = [this](int at) {
        return model_.entryAt(model_.index(at)) != nullptr;
    };
    row = std::clamp(row, 0, count - 1);
    const auto firstEntry = [&](int from, int step) {
        for (int at = from; at >= 0 && at < count; at += step) {
            if (isEntry(at)) {
                return at;
            }
        }
        return -1;
    };
    if (isEntry(row)) {
        return row;
    }
    const int first = upward ? firstEntry(row - 1, -1) : firstEntry(row + 1, 1);
    return first >= 0 ? first : (upward ? firstEntry(row + 1, 1) : firstEntry(row - 1, -1));
}

void HistoryListView::rememberCurrent() {
    const HistoryEntry* entry = currentEntry();
    currentBeforeReset_ = entry != nullptr ? std::optional(entry->id) : std::nullopt;
    currentRowBeforeReset_ = currentIndex().row();
}

void HistoryListView::restoreCurrent() {
    accessibleItems_->forgetUnlisted();
    if (!currentBeforeReset_) {
        return;
    }
    // The same entry when it is still listed, else the one that took its place, so that the keyboard stays
    // where it was after a deletion.
    int row = model_.rowOf(*currentBeforeReset_);
    const bool same = row >= 0;
    if (!same) {
        row = entryRowNear(currentRowBeforeReset_);
    }
    const std::optional<HistoryRowAction> action = focusedAction_;
    currentBeforeReset_.reset();
    if (row < 0) {
        return;
    }
    selectionModel()->setCurrentIndex(model_.index(row), QItemSelectionModel::NoUpdate);
    if (same && action) {
        const auto offered = delegate_->actions(*currentEntry());
        if (std::ranges::find(offered, *action) != offered.end()) {
            setFocusedAction(action);
        }
    }
}

}  // namespace pelm
