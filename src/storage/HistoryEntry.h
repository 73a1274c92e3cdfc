#pragma once
// One finished dictation as the history keeps it, and the history file's format: a JSON array of entry
// objects, most recently added first, pretty-printed with the keys of each object in sorted order.

#include <chrono>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

namespace pelm {

// A moment in the history: milliseconds of the system clock. The clock's own nanosecond time points
// reach only the years 1678 to 2262; this holds every date the file can carry (years 0000 to 9999) and
// the differences between any two of them. C++ converts it to the clock's time_point without a word, so
// code that reads history dates takes this type, never the clock's.
using HistoryTime = std::chrono::sys_time<std::chrono::milliseconds>;

// `time` (of the system clock, such as now) as a history time.
HistoryTime historyTime(std::chrono::system_clock::time_point time);

struct HistoryEntry {
    QUuid id;      // also names the entry's recording
    QString text;  // the dictated text
    HistoryTime createdAt;
    QString source;                         // "ptt", "handsFree" or "wand"; not interpreted here
    std::optional<QString> appName;         // the application that had the focus
    std::optional<QString> injectStrategy;  // the strategy that inserted the text
    std::optional<QString> audioFilename;   // "<ID>.wav" while a recording belongs to the entry;
                                            // set and cleared only by the store

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The recordings budget the application gives its history.
struct AudioRetentionBudget {
    static constexpr std::int64_t maxTotalBytes = 500LL * 1024 * 1024;
    static constexpr std::int64_t maxRecordings = 200;
};

// "3F2504E0-4F89-11D3-9A0C-0305E82C3301": the canonical form with upper-case digits, as the file and
// the recordings' names carry an id.
QString historyIdText(const QUuid& id);

// The name of an entry's recording: the id's text followed by ".wav".
QString recordingFilename(const QUuid& id);

// "2026-12-16T09:05:03Z": UTC, whole seconds (a fraction is dropped). For a time in the years 0000 to
// 9999, which is every time that parseHistoryDate() gives.
QString formatHistoryDate(HistoryTime time);

// An internet date-time with whole seconds, in UTC ("Z") or with an offset ("+01:00"), whose UTC form
// falls in the years 0000 to 9999; nullopt for any other text.
std::optional<HistoryTime> parseHistoryDate(const QString& text);

// Every entry, or nullopt when any entry lacks "id", "text", "createdAt" or "source", or holds a value
// of the wrong form. "appName", "injectStrategy" and "audioFilename" may be missing or null; other keys
// are ignored.
std::optional<QList<HistoryEntry>> decodeHistory(const QByteArray& bytes);

// The file's bytes; an optional field without a value is left out, never written as null.
QByteArray encodeHistory(const QList<HistoryEntry>& entries);

}  // namespace pelm
