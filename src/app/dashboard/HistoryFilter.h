#pragma once
// What the History screen derives from the history: the filtered entries, their day groups, the
// applications to filter by, the filter count, blank transcripts and the letter badges.

#include <optional>

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "storage/HistoryEntry.h"

namespace pelm::history {

inline const QString kAll = QStringLiteral("all");

// The page's filters: search text as typed, the input ("all", "ptt", "handsFree", "wand"), an
// application name or "all", and whether only entries with a saved recording show.
struct Filter {
    QString search;
    QString source = kAll;
    QString app = kAll;
    bool audioOnly = false;
};

// The transcript, trimmed and upper-cased, is empty or "[BLANK_AUDIO]".
bool isBlankAudio(const QString& text);

// The transcript a row shows: a sentence saying that nothing was heard for a blank one.
QString shownText(const HistoryEntry& entry);

// "Push-to-talk", "Hands-free", "Magic Wand"; any other stored word unchanged.
QString sourceLabel(const QString& source);

// The entries that pass every filter, in the history's order. The trimmed search matches, case
// ignored, the transcript, the application name or the stored source word.
QList<HistoryEntry> filtered(const QList<HistoryEntry>& history, const Filter& filter);

struct Group {
    QString title;
    QList<HistoryEntry> entries;
};

// "Today", "Yesterday" (each when not empty), then one group per other day, newest day first, titled
// with the day's long date in `locale`. Days are those of `zone` at `now`.
QList<Group> grouped(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                     const QLocale& locale);

// The application names of the whole history, once each, in code-point order.
QStringList availableApps(const QList<HistoryEntry>& history);

// 1 for an application filter, 1 for "Has saved audio"; the input and the search do not count.
int activeFilterCount(const Filter& filter);
// "Filter" with no active filter, else "Filters (N)".
QString filterMenuLabel(int count);
// "Filter history" with no active filter, else "N active filters".
QString filterMenuTooltip(int count);

// The first letter or digit of the application name, upper-cased; "P" without one.
QString appInitial(const std::optional<QString>& appName);

// The time of day of `time` in the locale's short format, in `zone`.
QString timeOfDay(HistoryTime time, const QTimeZone& zone, const QLocale& locale);

}  // namespace pelm::history
