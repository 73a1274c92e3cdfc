/*
 * Turns the stored history into what the page shows, through free functions that keep no history
 * between calls. filtered() narrows the entries and grouped() sorts the result into days, both
 * keeping the order they are given. The other functions produce the texts and counts around the
 * list. The current time, zone and locale come in as arguments where they matter, so the same
 * input gives the same result.
 */
#include "app/dashboard/HistoryFilter.h"

#include <algorithm>
#include <map>

#include <QRegularExpression>

namespace pelm::history {

namespace {

// The count of a HistoryTime is taken as milliseconds since the epoch; grouped() relies on the
// same unit when it compares times with day bounds.
QDateTime localTime(HistoryTime time, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(time.time_since_epoch().count(), zone);
}

}  // namespace

bool isBlankAudio(const QString& text) {
    // Trimming and upper-casing make " [blank_audio] " count as blank too; a marker with other
    // words beside it does not.
    const QString normalized = text.trimmed().toUpper();
    return normalized.isEmpty() || normalized == QLatin1String("[BLANK_AUDIO]");
}

QString shownText(const HistoryEntry& entry) {
    return isBlankAudio(entry.text) ? QStringLiteral("No speech was detected in this recording.")
                                    : entry.text;
}

QString sourceLabel(const QString& source) {
    if (source == QLatin1String("ptt")) {
        return QStringLiteral("Push-to-talk");
    }
    if (source == QLatin1String("handsFree")) {
        return QStringLiteral("Hands-free");
    }
    if (source == QLatin1String("wand")) {
        return QStringLiteral("Magic Wand");
    }
    return source;
}

QList<HistoryEntry> filtered(const QList<HistoryEntry>& history, const Filter& filter) {
    const QString query = filter.search.trimmed();
    QList<HistoryEntry> kept;
    for (const auto& entry : history) {
        if (filter.source != kAll && entry.source != filter.source) {
            continue;
        }
        // An entry without an application name compares unequal to any name, so it drops out as
        // soon as one application is chosen.
        if (filter.app != kAll && entry.appName != filter.app) {
            continue;
        }
        if (filter.audioOnly && !entry.audioFilename) {
            continue;
        }
        // The search reads the stored values, not the displayed ones: "ptt" finds push-to-talk
        // entries by their source, while "push-to-talk" does not, and the sentence shown for a
        // blank transcript cannot be found.
        if (!query.isEmpty() && !entry.text.contains(query, Qt::CaseInsensitive) &&
            !(entry.appName && entry.appName->contains(query, Qt::CaseInsensitive)) &&
            !entry.source.contains(query, Qt::CaseInsensitive)) {
            continue;
        }
        kept.append(entry);
    }
    return kept;
}

QList<Group> grouped(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                     const QLocale& locale) {
    const QDate today = now.toTimeZone(zone).date();
    // Yesterday is the previous calendar date, not the last 24 hours: at 00:10, an entry from
    // 23:50 already belongs to it.
    const QDate yesterday = today.addDays(-1);
    Group todayGroup{QStringLiteral("Today"), {}};
    Group yesterdayGroup{QStringLiteral("Yesterday"), {}};
    // Ordered by descending date. A day later than today, as after a clock change, also lands here
    // and is listed after Today and Yesterday.
    std::map<QDate, QList<HistoryEntry>, std::greater<>> days;
    // Converting a time to a day in a zone is slow; entries come in runs of one day, so each new day's
    // bounds are worked out once and the following entries are only compared with them.
    QDate day;
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    for (const auto& entry : entries) {
        const qint64 ms = entry.createdAt.time_since_epoch().count();
        // The bounds are half-open, so an entry at exactly midnight belongs to the day that
        // begins. Entries in mixed order still group correctly; they only cost more conversions.
        if (!day.isValid() || ms < dayStart || ms >= dayEnd) {
            day = localTime(entry.createdAt, zone).date();
            dayStart = day.startOfDay(zone).toMSecsSinceEpoch();
            // The end is the start of the next date rather than 24 hours later, because a day with
            // a daylight saving change lasts 23 or 25 hours.
            dayEnd = day.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
        }
        if (day == today) {
            todayGroup.entries.append(entry);
        } else if (day == yesterday) {
            yesterdayGroup.entries.append(entry);
        } else {
            days[day].append(entry);
        }
    }
    QList<Group> groups;
    for (Group* group : {&todayGroup, &yesterdayGroup}) {
        if (!group->entries.isEmpty()) {
            groups.append(std::move(*group));
        }
    }
    // A day enters the map only together with an entry, so no empty group can arise here.
    for (auto& [day, dayEntries] : days) {
        groups.append(Group{locale.toString(day, QLocale::LongFormat), std::move(dayEntries)});
    }
    return groups;
}

QStringList availableApps(const QList<HistoryEntry>& history) {
    QStringList apps;
    for (const auto& entry : history) {
        if (entry.appName) {
            apps.append(*entry.appName);
        }
    }
    std::sort(apps.begin(), apps.end());  // UTF-16 code units: ASCII capitals before small letters
    // std::unique drops only neighbouring duplicates, so it depends on the sort before it.
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    return apps;
}

int activeFilterCount(const Filter& filter) {
    return (filter.app != kAll ? 1 : 0) + (filter.audioOnly ? 1 : 0);
}

QString filterMenuLabel(int count) {
    return count == 0 ? QStringLiteral("Filter") : QStringLiteral("Filters (%1)").arg(count);
}

QString filterMenuTooltip(int count) {
    return count == 0 ? QStringLiteral("Filter history") : QStringLiteral("%1 active filters").arg(count);
}

QString appInitial(const std::optional<QString>& appName) {
    if (appName) {
        // Leading punctuation and spaces are skipped: "(notes)" gives "N". The walk goes by UTF-16
        // unit, so halves of a surrogate pair, as in an emoji, are passed over.
        for (const QChar c : *appName) {
            if (c.isLetterOrNumber()) {
                return QString(c).toUpper();
            }
        }
    }
    return QStringLiteral("P");
}

QString timeOfDay(HistoryTime time, const QTimeZone& zone, const QLocale& locale) {
    // Hours and minutes: some locales' short format carries seconds too.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Takes the seconds together with the separator before them: "HH:mm:ss" becomes "HH:mm" and
    // "h:mm:ss AP" becomes "h:mm AP". Hour, minute and AM/PM letters are barred from the separator
    // part so that they survive.
    static const QRegularExpression seconds(QStringLiteral("[^hHmapAP]*s+"));
    format.remove(seconds);
    return locale.toString(localTime(time, zone).time(), format.trimmed());
}

}  // namespace pelm::history
