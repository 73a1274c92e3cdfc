/*
 * Supplies the history list's rows and draws them. The model flattens day groups into header and
 * entry rows; the delegate measures, paints and hit-tests them, and reports clicks as signals
 * carrying the entry's id. What changes while the page is open, such as expansion, playback and
 * the keyboard's button, is asked from the callbacks in RowState. Measuring and painting share the
 * same width, height and button helpers, so what is drawn fits the reserved space and the click
 * areas match the buttons. setTextWidth() must supply the row width before heights are measured.
 */
#include "app/dashboard/HistoryList.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "app/dashboard/PageParts.h"
#include "app/dashboard/WrappedText.h"
#include "app/design/PelmTheme.h"
#include "app/design/SymbolIcon.h"
#include "app/design/Typography.h"

namespace pelm {

// ---- Model ----

void HistoryListModel::setGroups(const QList<history::Group>& groups) {
    // A full reset: indexes held by views become invalid, and so do the pointers that entryAt()
    // gave out.
    beginResetModel();
    rows_.clear();
    for (const auto& group : groups) {
        rows_.push_back(Row{group.title, std::nullopt});
        for (const auto& entry : group.entries) {
            rows_.push_back(Row{{}, entry});
        }
    }
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case isHeaderRole:
            return !row.entry.has_value();
        case entryIdRole:
            return row.entry ? QVariant(row.entry->id) : QVariant();
        case Qt::DisplayRole:
            // The stored transcript, even when blank; the delegate substitutes the "no speech"
            // sentence when it paints.
            return row.entry ? row.entry->text : row.header;
        default:
            return {};
    }
}

Qt::ItemFlags HistoryListModel::flags(const QModelIndex& index) const {
    // Headers get neither the enabled nor the selectable flag, so they cannot be chosen or
    // activated like an entry.
    return entryAt(index) != nullptr ? QAbstractListModel::flags(index) : Qt::ItemNeverHasChildren;
}

// Null for a header, an invalid index or a row past the end, which is how the delegate tells
// headers from entries. The pointer goes into rows_ and lasts until the next setGroups().
const HistoryEntry* HistoryListModel::entryAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return nullptr;
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    return row.entry ? &*row.entry : nullptr;
}

// Searches row by row, counting headers, so the result is a model row and not a position among the
// entries; -1 when the id is absent.
int HistoryListModel::rowOf(const QUuid& id) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].entry && rows_[row].entry->id == id) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// ---- Delegate ----

namespace {

constexpr int kInset = 12;   // the inset list's margin inside the card
constexpr int kPadding = 7;  // above and below a row's content
constexpr int kBadge = 34;
constexpr int kSpacing = 12;
constexpr int kButton = 24;
constexpr int kButtonGap = 4;
constexpr int kHeaderHeight = 30;
constexpr int kCollapsedLines = 2;

const QFont& transcriptFont() {
    // A function-local static is built on first use, when the application object exists, rather
    // than at program start. Measuring and drawing then share the same font.
    static const QFont font = textStyleFont(TextStyle::body);
    return font;
}

const QFont& metaFont() {
    static const QFont font = textStyleFont(TextStyle::caption);
    return font;
}

const QFont& headerFont() {
    static const QFont font = [] {
        QFont f = textStyleFont(TextStyle::subheadline);
        f.setWeight(QFont::DemiBold);
        return f;
    }();
    return font;
}

int buttonsWidth() {
    // Three buttons of 24 and two gaps of 4 make 80.
    return 3 * kButton + 2 * kButtonGap;
}

int textWidthFor(int rowWidth) {
    // What remains beside the insets, the badge, the buttons and a space on each side of the text:
    // a row of 700 leaves 700 - 24 - 34 - 24 - 80 = 538. Below a row width of 242 the text stays
    // at 80.
    return std::max(80, rowWidth - 2 * kInset - kBadge - 2 * kSpacing - buttonsWidth());
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QChar::LineSeparator);
}

}  // namespace

HistoryRowDelegate::HistoryRowDelegate(RowState state, QObject* parent)
    : QStyledItemDelegate(parent), state_(std::move(state)) {}

// Takes the width of the whole row; textWidthFor() derives the text's share. paint() uses the
// width of the rectangle it is given, so the two must agree or the drawn text will not match its
// measured height.
void HistoryRowDelegate::setTextWidth(int rowWidth) {
    if (rowWidth != rowWidth_) {
        rowWidth_ = rowWidth;
        // Both caches depend on the width and are dropped with it. Character widths and symbol
        // pixmaps do not, and are kept.
        heights_.clear();
        collapsedLines_.clear();
    }
}

bool HistoryRowDelegate::fitsOneLine(const QString& text, int width) const {
    // A line break needs a second line however short the text is.
    if (hasLineBreak(text)) {
        return false;
    }
    const QFontMetricsF metrics(transcriptFont());
    // Shaping every transcript of a full history is what makes a list slow to lay out. Latin, Greek
    // and Cyrillic text is summed from cached widths of its characters instead; only a sum near the
    // width (kerning could tip it) and other scripts are shaped.
    qreal sum = 0;
    for (const QChar c : text) {
        // One character from this point on ends the summing: the whole text is shaped and measured
        // at once.
        if (c.unicode() >= 0x0590) {
            return metrics.horizontalAdvance(text) <= width;
        }
        auto known = charWidths_.constFind(c.unicode());
        if (known == charWidths_.constEnd()) {
            known = charWidths_.insert(c.unicode(), metrics.horizontalAdvance(c));
        }
        sum += *known;
    }
    // With an average character of 7 and a width of 538 the margin is 14: a sum up to 524 fits,
    // one above 552 does not, and those between are measured exactly.
    const qreal margin = 2 * metrics.averageCharWidth();
    if (sum <= width - margin) {
        return true;
    }
    if (sum > width + margin) {
        return false;
    }
    return metrics.horizontalAdvance(text) <= width;
}

// A collapsed row needs only the answer "one line or two" and skips the layout; an expanded one is
// laid out in full. Both results are cached by entry id alone, so they hold as long as the text
// behind an id stays the same.
int HistoryRowDelegate::transcriptHeight(const HistoryEntry& entry, bool expanded) const {
    const int width = textWidthFor(rowWidth_);
    if (!expanded) {
        auto known = collapsedLines_.constFind(entry.id);
        if (known == collapsedLines_.constEnd()) {
            known = collapsedLines_.insert(
                entry.id, fitsOneLine(history::shownText(entry), width) ? 1 : kCollapsedLines);
        }
        return WrappedText::height(*known, transcriptFont());
    }
    auto cached = heights_.constFind(entry.id);
    if (cached != heights_.constEnd()) {
        return *cached;
    }
    // Measured by the same layout that draws it, line breaks included.
    const int height = WrappedText::height(
        WrappedText(history::shownText(entry), transcriptFont(), width, 0).lineCount(), transcriptFont());
    heights_.insert(entry.id, height);
    return height;
}

int HistoryRowDelegate::shownTextHeight(const HistoryEntry& entry, qreal expansion) const {
    const int collapsed = transcriptHeight(entry, false);
    // A closed row returns before the full layout, so the costly measurement waits until a row is
    // first opened.
    if (expansion <= 0) {
        return collapsed;
    }
    // The collapsed height may come from the width estimate. Taking the larger value keeps a row
    // from shrinking as it opens if the layout needs fewer lines.
    const int full = std::max(collapsed, transcriptHeight(entry, true));
    // Linear between the two heights: from 36 to 96 at half expansion gives 36 + 30 = 66.
    return expansion >= 1 ? full : collapsed + qRound((full - collapsed) * expansion);
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto* model = qobject_cast<const HistoryListModel*>(index.model());
    const HistoryEntry* entry = model != nullptr ? model->entryAt(index) : nullptr;
    // No entry means a header, which has a fixed height.
    if (entry == nullptr) {
        return {rowWidth_, kHeaderHeight};
    }
    // The 6 is the gap above the meta line and must equal the one paint() uses for metaTop. With
    // text of 18 and a meta line of 14 the content is 38, more than the badge's 34, and the row is
    // 52 high.
    const int content =
        shownTextHeight(*entry, state_.expansion(entry->id)) + 6 + QFontMetrics(metaFont()).height();
    return {rowWidth_, 2 * kPadding + std::max(kBadge, content)};
}

std::array<QRect, 3> HistoryRowDelegate::buttonRects(const QRect& row, bool hasRecording) const {
    // Centres the buttons on the badge, not on the row, so they stay in place while the row grows:
    // 7 + (34 - 24) / 2 puts them 12 below the top.
    const int top = row.top() + kPadding + (kBadge - kButton) / 2;
    // QRect::right() is the last pixel inside, hence the + 1. A row from 0 to 699 puts the buttons
    // at 608, 636 and 664, and the last one ends 12 before the edge.
    int x = row.right() - kInset - buttonsWidth() + 1;
    std::array<QRect, 3> rects;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        rects[i] = QRect(x, top, kButton, kButton);
        x += kButton + kButtonGap;
    }
    if (!hasRecording) {
        // Without a recording the middle place becomes a null rectangle instead of closing up, so
        // copy and delete keep their positions. A null rectangle contains no point and is skipped
        // when painting.
        rects[1] = QRect();
    }
    return rects;
}

QString HistoryRowDelegate::symbol(HistoryRowAction action, bool playing) {
    switch (action) {
        case HistoryRowAction::copy:
            return QStringLiteral("doc.on.doc");
        case HistoryRowAction::playback:
            return playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle");
        case HistoryRowAction::remove:
            break;
    }
    return QStringLiteral("trash");
}

QString HistoryRowDelegate::tooltip(HistoryRowAction action, bool playing) {
    switch (action) {
        case HistoryRowAction::copy:
            return QStringLiteral("Copy transcript");
        case HistoryRowAction::playback:
            return playing ? QStringLiteral("Stop playback") : QStringLiteral("Play recording");
        case HistoryRowAction::remove:
            break;
    }
    return QStringLiteral("Delete transcript");
}

// Lists the available actions in the buttons' left-to-right order, leaving playback out where
// buttonRects() leaves its place empty.
std::vector<HistoryRowAction> HistoryRowDelegate::actions(const HistoryEntry& entry) const {
    if (state_.hasRecording(entry)) {
        return {HistoryRowAction::copy, HistoryRowAction::playback, HistoryRowAction::remove};
    }
    return {HistoryRowAction::copy, HistoryRowAction::remove};
}

QPixmap HistoryRowDelegate::symbolPixmap(const QString& name, const QColor& color, int size) const {
    // Colour, alpha included, and size are part of the key, because the same symbol is drawn in
    // several colours and sizes.
    const QString key = QStringLiteral("%1|%2|%3").arg(name, color.name(QColor::HexArgb)).arg(size);
    auto found = symbols_.constFind(key);
    if (found != symbols_.constEnd()) {
        return *found;
    }
    // Rendered at a device pixel ratio of 2, so a symbol of size 18 has 36 pixels a side and stays
    // sharp on dense screens.
    QPixmap pixmap = symbolIcon(name, color).pixmap(QSize(size, size), 2.0);
    symbols_.insert(key, pixmap);
    return pixmap;
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto* model = qobject_cast<const HistoryListModel*>(index.model());
    const HistoryEntry* entry = model != nullptr ? model->entryAt(index) : nullptr;
    const QRect row = option.rect;
    // Paired with a restore on both ways out, so the pen, font and brush set here do not leak into
    // the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (entry == nullptr) {
        painter->setFont(headerFont());
        painter->setPen(PelmTheme::textSecondary());
        painter->drawText(row.adjusted(kInset, 0, -kInset, -4), Qt::AlignLeft | Qt::AlignBottom,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }

    // Badge: the application's initial on a light blue tile.
    const QRect badge(row.left() + kInset, row.top() + kPadding, kBadge, kBadge);
    QPainterPath tile;
    tile.addRoundedRect(badge, 9, 9);
    painter->fillPath(tile, withAlpha(PelmTheme::blue(), 0.08));
    painter->setFont(textStyleFont(TextStyle::headline));
    painter->setPen(PelmTheme::blue());
    painter->drawText(badge, Qt::AlignCenter, history::appInitial(entry->appName));

    // Transcript.
    // While a row opens or closes, the whole text is drawn into the growing or shrinking space.
    const qreal expansion = state_.expansion(entry->id);
    // Any expansion above 0 counts as open, so a closing row keeps its full text until the last
    // step.
    const bool expanded = expansion > 0;
    const int textLeft = badge.right() + 1 + kSpacing;
    const int textWidth = textWidthFor(row.width());
    const int textHeight = shownTextHeight(*entry, expansion);
    const QRect textArea(textLeft, row.top() + kPadding, textWidth, textHeight);
    painter->save();
    // Part-way through the animation the text is taller than its area; the clip keeps it off the
    // meta line below.
    painter->setClipRect(textArea);
    painter->setFont(transcriptFont());
    painter->setPen(PelmTheme::textPrimary());
    WrappedText(history::shownText(*entry), transcriptFont(), textWidth, expanded ? 0 : kCollapsedLines)
        .draw(*painter, textArea.topLeft());
    painter->restore();

    // Meta line.
    const QFontMetrics meta(metaFont());
    const int metaTop = row.top() + kPadding + textHeight + 6;
    const int iconSize = meta.height();
    int x = textLeft;
    painter->setFont(metaFont());
    // Draws one piece of the meta line and moves x past it, so the order of the calls is the order
    // on screen. A symbol adds its own width and 3, and each piece leaves 8 behind it.
    const auto drawPart = [&](const QString& symbolName, const QString& text, const QColor& color) {
        if (!symbolName.isEmpty()) {
            painter->drawPixmap(QRect(x, metaTop, iconSize, iconSize),
                                symbolPixmap(symbolName, color, iconSize));
            x += iconSize + 3;
        }
        painter->setPen(color);
        // drawText() with a point takes the baseline, so the ascent is added to the top of the
        // line.
        painter->drawText(QPoint(x, metaTop + meta.ascent()), text);
        x += meta.horizontalAdvance(text) + 8;
    };
    drawPart({}, history::timeOfDay(entry->createdAt, QTimeZone::systemTimeZone(), QLocale()),
             PelmTheme::textSecondary());
    if (entry->appName) {
        drawPart({}, *entry->appName, PelmTheme::textSecondary());
    }
    drawPart({}, history::sourceLabel(entry->source), PelmTheme::textSecondary());
    // This label follows the stored file name, while the playback button below depends on
    // hasRecording(), so the two can differ.
    if (entry->audioFilename) {
        drawPart(QStringLiteral("waveform"), QStringLiteral("Audio"), PelmTheme::textSecondary());
    }
    if (history::isBlankAudio(entry->text)) {
        drawPart(QStringLiteral("exclamationmark.circle"), QStringLiteral("No speech detected"),
                 PelmTheme::warning());
    }

    // Buttons: drawn while the row is hovered, expanded or has the keyboard; their place is kept either way.
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    if (hovered || expanded || focused) {
        // Asks the recordings folder, so only for the rows that show their buttons.
        const auto rects = buttonRects(row, state_.hasRecording(*entry));
        const bool playing = state_.isPlaying(entry->id);
        const std::array actions{HistoryRowAction::copy, HistoryRowAction::playback,
                                 HistoryRowAction::remove};
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].isNull()) {
                continue;
            }
            const QColor color =
                actions[i] == HistoryRowAction::remove ? PelmTheme::error() : PelmTheme::textSecondary();
            const QRect icon = rects[i].adjusted(3, 3, -3, -3);
            painter->drawPixmap(icon, symbolPixmap(symbol(actions[i], playing), color, icon.width()));
        }
        if (focused) {
            // Where the keyboard is: a ring round the row, or round its button that has it.
            const std::optional<HistoryRowAction> action =
                state_.keyboardAction ? state_.keyboardAction() : std::nullopt;
            // The action's numeric value picks the rectangle, so the enumerators must keep the
            // order copy, playback, remove used by buttonRects().
            const QRectF ring = action ? QRectF(rects[static_cast<std::size_t>(*action)])
                                       : QRectF(row).adjusted(kInset / 2.0, 1, -kInset / 2.0, -1);
            painter->setPen(QPen(PelmTheme::cyan(), 1.5));
            painter->setBrush(Qt::NoBrush);
            // The pen is 1.5 wide and centred on the path; moving the path in by half of that
            // keeps the stroke inside the ring's rectangle.
            painter->drawRoundedRect(ring.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
        }
    }
    painter->restore();
}

// Rebuilds the rectangles that paint() uses, so a click area follows its button. A point in a gap
// or in the empty playback place yields no action.
std::optional<HistoryRowAction> HistoryRowDelegate::actionAt(const QPoint& point, const QRect& row,
                                                             const HistoryEntry& entry) const {
    const auto rects = buttonRects(row, state_.hasRecording(entry));
    const std::array actions{HistoryRowAction::copy, HistoryRowAction::playback, HistoryRowAction::remove};
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(point)) {
            return actions[i];
        }
    }
    return std::nullopt;
}

bool HistoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Acts on release only. Returning false for other events, and for headers and other mouse
    // buttons, leaves them to the view.
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* history = qobject_cast<const HistoryListModel*>(model);
    const HistoryEntry* entry = history != nullptr ? history->entryAt(index) : nullptr;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (entry == nullptr || mouse->button() != Qt::LeftButton) {
        return false;
    }
    const QUuid id = entry->id;  // the handlers may replace the model's rows
    // The action is worked out while entry is still valid; after the signal neither entry nor its
    // row may be touched.
    if (const auto action = actionAt(mouse->position().toPoint(), option.rect, *entry)) {
        emit actionClicked(*action, id);
    } else {
        emit rowClicked(id);
    }
    return true;
}

bool HistoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = qobject_cast<const HistoryListModel*>(index.model());
    const HistoryEntry* entry = model != nullptr ? model->entryAt(index) : nullptr;
    if (entry != nullptr && event->type() == QEvent::ToolTip) {
        // Only the buttons have a tooltip. Anywhere else, headers included, a tip still showing is
        // hidden and the event is left unaccepted.
        if (const auto action = actionAt(event->pos(), option.rect, *entry)) {
            QToolTip::showText(event->globalPos(), tooltip(*action, state_.isPlaying(entry->id)), view);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return false;
}

}  // namespace pelm
