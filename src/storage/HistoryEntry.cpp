#include "storage/HistoryEntry.h"

#include <ctime>

#include <QRegularExpression>

#include "storage/JsonFields.h"

namespace pelm {
namespace {

using Seconds = std::chrono::seconds;

bool isValidIdText(const QString& text, QUuid& id) {
    // QUuid also takes braces; the file holds the bare 36-character form only.
    if (text.size() != 36) {
        return false;
    }
    id = QUuid::fromString(text);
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
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString recordingFilename(const QUuid& id) {
    return historyIdText(id) + QStringLiteral(".wav");
}

QString formatHistoryDate(std::chrono::system_clock::time_point time) {
    // Floor, not truncation toward zero, so that times before 1970 keep their second.
    const std::time_t seconds = std::chrono::floor<Seconds>(time).time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return QString::fromLatin1(text, static_cast<qsizetype>(length));
}

std::optional<std::chrono::system_clock::time_point> parseHistoryDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) {
        return match.capturedView(group).toInt();
    };
    std::tm fields{};
    fields.tm_year = number(1) - 1900;
    fields.tm_mon = number(2) - 1;
    fields.tm_mday = number(3);
    fields.tm_hour = number(4);
    fields.tm_min = number(5);
    fields.tm_sec = number(6);
    const std::tm asGiven = fields;
    const std::time_t seconds = ::timegm(&fields);
    // timegm quietly normalises "February 30th": a date is valid when nothing had to move.
    if (fields.tm_year != asGiven.tm_year || fields.tm_mon != asGiven.tm_mon ||
        fields.tm_mday != asGiven.tm_mday || fields.tm_hour != asGiven.tm_hour ||
        fields.tm_min != asGiven.tm_min || fields.tm_sec != asGiven.tm_sec) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    if (match.capturedView(7).isEmpty()) {
        const int hours = number(9);
        const int minutes = number(10);
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offset = (hours * 60 + minutes) * 60 * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    return std::chrono::system_clock::time_point(Seconds(seconds - offset));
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
            return std::nullopt;
        }
        entries.append(std::move(*entry));
    }
    return entries;
}

QByteArray encodeHistory(const QList<HistoryEntry>& entries) {
    auto array = nlohmann::json::array();
    for (const auto& entry : entries) {
        array.push_back(encodeEntry(entry));
    }
    return dumpJson(array, /*pretty=*/true);
}

}  // namespace pelm
