#pragma once
// The History page's list: a flat model of day headers and entry rows, and the delegate that paints a
// row (badge, transcript, meta line, action buttons) and turns clicks on it into actions. Painted rows
// instead of row widgets keep a full history of 1000 entries as quick to show and scroll as a short one.

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QUuid>

#include "app/dashboard/HistoryFilter.h"

namespace pelm {

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { isHeaderRole = Qt::UserRole + 1, entryIdRole };

    using QAbstractListModel::QAbstractListModel;

    void setGroups(const QList<history::Group>& groups);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Day headers are not enabled: the keyboard passes over them.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The entry of an entry row; nullptr for a header row or an invalid index.
    const HistoryEntry* entryAt(const QModelIndex& index) const;
    // The row of the entry with `id`, or -1.
    int rowOf(const QUuid& id) const;

private:
    struct Row {
        QString header;  // a day header when `entry` is empty
        std::optional<HistoryEntry> entry;
    };
    std::vector<Row> rows_;
};

// The row actions, by their place from left to right.
enum class HistoryRowAction { copy, playback, remove };

class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What the delegate asks of the page for each entry row.
    struct RowState {
        // How far the row is opened: 0 collapsed, 1 expanded, in between while it animates.
        std::function<qreal(const QUuid&)> expansion;
        std::function<bool(const QUuid&)> isPlaying;
        std::function<bool(const HistoryEntry&)> hasRecording;
        // The button of the focused row that has the keyboard; none while the row itself has it.
        std::function<std::optional<HistoryRowAction>()> keyboardAction;
    };

    HistoryRowDelegate(RowState state, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the action buttons of an entry row drawn in `row` lie (the playback one empty without a
    // recording).
    std::array<QRect, 3> buttonRects(const QRect& row, bool hasRecording) const;
    // The symbol and tooltip a button shows.
    static QString symbol(HistoryRowAction action, bool playing);
    static QString tooltip(HistoryRowAction action, bool playing);
    // The buttons the row of `entry` shows, left to right (playback only with a recording).
    std::vector<HistoryRowAction> actions(const HistoryEntry& entry) const;
    const RowState& state() const { return state_; }

    // Row heights depend on the text width; they are forgotten when it changes.
    void setTextWidth(int rowWidth);

signals:
    void actionClicked(HistoryRowAction action, const QUuid& id);
    void rowClicked(const QUuid& id);

private:
    int transcriptHeight(const HistoryEntry& entry, bool expanded) const;
    int shownTextHeight(const HistoryEntry& entry, qreal expansion) const;
    bool fitsOneLine(const QString& text, int width) const;
    std::optional<HistoryRowAction> actionAt(const QPoint& point, const QRect& row,
                                             const HistoryEntry& entry) const;

    RowState state_;
    int rowWidth_ = 600;
    QPixmap symbolPixmap(const QString& name, const QColor& color, int size) const;

    mutable QHash<QUuid, int> heights_;         // of expanded transcripts, by entry
    mutable QHash<QUuid, int> collapsedLines_;  // 1 or 2, by entry
    mutable QHash<char16_t, qreal> charWidths_;
    mutable QHash<QString, QPixmap> symbols_;  // by name, colour and size
};

}  // namespace pelm
