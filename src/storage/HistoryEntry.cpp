/*
 * Converts history entries to and from JSON, with strict reading: one malformed entry makes the
 * whole decode fail. Each entry passes through an id check and a date parser on the way in, and
 * through the matching formatters on the way out. Dates are normalized to UTC when read, so an
 * offset in the input is not kept.
 */
#include "storage/HistoryEntry.h"

#include <QRegularExpression>

#include "storage/JsonFields.h"

namespace pelm {
namespace {

bool isValidIdText(const QString& text, QUuid& id) {
    // QUuid also takes braces; the file holds the bare 36-character form only.
    if (text.size() != 36) {
        return false;
    }
    id = QUuid::fromString(text);
    // fromString() gives the null id for malformed text, but also for the valid all-zero text;
    // comparing the text tells the two apart.
    return !id.isNull() || text == QStringLiteral("00000000-0000-0000-0000-000000000000");
}

std::optional<HistoryEntry> decodeEntry(const nlohmann::json& object) {
    HistoryEntry entry;
    QString id;
    QString createdAt;
    JsonFields fields(object);
    fields.required("id", id);
    fields.required("text", entry.text);
    fields.required("createdAt", createdAt);
    fields.required("source", entry.source);
    fields.optional("appName", entry.appName);
    fields.optional("injectStrategy", entry.injectStrategy);
    fields.optional("audioFilename", entry.audioFilename);
    // `fields` gathers the outcome of the lookups above, so one test covers them all before the id
    // text is examined.
    if (!fields.ok() || !isValidIdText(id, entry.id)) {
        return std::nullopt;
    }
    const auto time = parseHistoryDate(createdAt);
    if (!time) {
        return std::nullopt;
    }
    entry.createdAt = *time;
    return entry;
}

nlohmann::json encodeEntry(const HistoryEntry& entry) {
    // nlohmann::json keeps an object's keys sorted, which is the order the file wants.
    nlohmann::json object = {
        {"id", historyIdText(entry.id).toStdString()},
        {"text", entry.text.toStdString()},
        {"createdAt", formatHistoryDate(entry.createdAt).toStdString()},
        {"source", entry.source.toStdString()},
    };
    const auto putIfSet = [&object](const char* key, const std::optional<QString>& value) {
        // Skipping an empty optional leaves its key out of the object, which decodeEntry()
        // accepts.
        if (value) {
            object[key] = value->toStdString();
        }
    };
    putIfSet("appName", entry.appName);
    putIfSet("injectStrategy", entry.injectStrategy);
    putIfSet("audioFilename", entry.audioFilename);
    return object;
}

}  // namespace

QString historyIdText(const QUuid& id) {
    // QUuid writes lower-case digits, so the upper-casing is what gives the file and the recording
    // names the same form.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString recordingFilename(const QUuid& id) {
    return historyIdText(id) + QStringLiteral(".wav");
}

HistoryTime historyTime(std::chrono::system_clock::time_point time) {
    // Floor rounds toward the past on both sides of 1970, so the result is never later than
    // `time`.
    return std::chrono::floor<std::chrono::milliseconds>(time);
}

// The calendar arithmetic of <chrono> works on counts of days and seconds, which no date of the form
// can overflow; the C library's conversions would also write a year below 1000 with fewer digits.
QString formatHistoryDate(HistoryTime time) {
    using namespace std::chrono;
    // Floor, not truncation toward zero, so that times before 1970 keep their second.
    const sys_seconds whole = floor<seconds>(time);
    // Flooring the day keeps the clock part non-negative. For 1.5 s before 1970, `whole` is -2 s
    // and `day` is -1, leaving 86398 s: 1969-12-31T23:59:58Z.
    const sys_days day = floor<days>(whole);
    const year_month_day date(day);
    const hh_mm_ss<seconds> clock(whole - day);
    const auto twoDigits = [](long long value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(static_cast<int>(date.year()), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(static_cast<unsigned>(date.month())), twoDigits(static_cast<unsigned>(date.day())),
             twoDigits(clock.hours().count()), twoDigits(clock.minutes().count()),
             twoDigits(clock.seconds().count()));
}

std::optional<HistoryTime> parseHistoryDate(const QString& text) {
    using namespace std::chrono;
    // Groups 1 to 6 are the date and time. Then either group 7 holds "Z", or groups 8 to 10 hold
    // the sign, hours and minutes of the offset. The pattern is built once and reused.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) {
        return match.capturedView(group).toInt();
    };
    const year_month_day date(year(number(1)), month(static_cast<unsigned>(number(2))),
                              day(static_cast<unsigned>(number(3))));
    // The pattern checks only digit counts. ok() refuses days that do not exist, such as
    // 2023-02-29, and a leap second written as 60 is refused too.
    if (!date.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59) {
        return std::nullopt;
    }
    seconds offset{0};
    if (match.capturedView(7).isEmpty()) {
        const int offsetHours = number(9);
        const int offsetMinutes = number(10);
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = (hours(offsetHours) + minutes(offsetMinutes)) * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    // An offset is how far local time runs ahead of UTC, so it is subtracted:
    // 2026-03-01T00:30:00+01:00 becomes 2026-02-28T23:30:00Z.
    const sys_seconds utc =
        sys_days(date) + hours(number(4)) + minutes(number(5)) + seconds(number(6)) - offset;
    // The file writes UTC: an instant whose UTC year has no four digits could not be written back.
    static constexpr sys_seconds earliest = sys_days(year(0) / January / 1);
    static constexpr sys_seconds latest = sys_days(year(9999) / December / 31) + days(1) - seconds(1);
    // Checked after the offset is applied, because it can cross the limit:
    // 0000-01-01T00:00:00+01:00 falls in the year before 0000 and is refused.
    if (utc < earliest || utc > latest) {
        return std::nullopt;
    }
    return HistoryTime(utc);
}

std::optional<QList<HistoryEntry>> decodeHistory(const QByteArray& bytes) {
    const auto json = parseJson(bytes);
    if (!json.is_array()) {
        return std::nullopt;
    }
    QList<HistoryEntry> entries;
    entries.reserve(static_cast<qsizetype>(json.size()));
    for (const auto& object : json) {
        auto entry = decodeEntry(object);
        if (!entry) {
            // Entries decoded so far are dropped, so the caller can tell a damaged file from a
            // shorter history.
            return std::nullopt;
        }
        entries.append(std::move(*entry));
    }
    return entries;
}

QByteArray encodeHistory(const QList<HistoryEntry>& entries) {
    auto array = nlohmann::json::array();
    // The list's order is written as it stands; nothing here sorts by date.
    for (const auto& entry : entries) {
        array.push_back(encodeEntry(entry));
    }
    return dumpJson(array, /*pretty=*/true);
}

}  // namespace pelm
