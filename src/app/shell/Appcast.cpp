/*
 * Turns the bytes of an RSS update feed into release entries and picks the newest one above a
 * given version. parseAppcast() walks the XML once, front to back, and keeps the entries that pass
 * usable(); newestUpdate() ranks such entries with compareVersions(), which works through the
 * dot-separated parts from the left. Nothing is remembered between calls.
 */
#include "app/shell/Appcast.h"

#include <algorithm>

#include <QXmlStreamReader>

namespace pelm {
namespace {

// The suffix is a view into the caller's text and must not outlive it. The default values stand
// for a part that one of the two versions lacks.
struct VersionPart {
    qulonglong number = 0;
    QStringView suffix;
};

VersionPart splitPart(QStringView part) {
    qsizetype digits = 0;
    // isDigit() also accepts digits of other scripts, so the limit to ASCII keeps those in the
    // suffix. "10-beta2" gives number 10 and suffix "-beta2".
    while (digits < part.size() && part.at(digits).isDigit() && part.at(digits).unicode() < 128) {
        ++digits;
    }
    VersionPart split;
    // Without leading digits, or with more than qulonglong can hold, the number is 0.
    split.number = part.left(digits).toULongLong();
    split.suffix = part.mid(digits);
    return split;
}

QStringView withoutPrefix(QStringView version) {
    version = version.trimmed();
    if (version.startsWith(u'v') || version.startsWith(u'V')) {
        version = version.mid(1);
    }
    return version;
}

AppcastItem readItem(QXmlStreamReader& reader) {
    AppcastItem item;
    // The loop ends at the item's closing tag only if each branch consumes its whole child
    // element. When an element is repeated, the last one counts.
    while (reader.readNextStartElement()) {
        if (reader.name() == u"version") {
            item.version = reader.readElementText().trimmed();
        } else if (reader.name() == u"link") {
            item.downloadPage = QUrl(reader.readElementText().trimmed(), QUrl::StrictMode);
        } else {
            reader.skipCurrentElement();
        }
    }
    return item;
}

bool usable(const AppcastItem& item) {
    return !item.version.isEmpty() && item.downloadPage.isValid() && item.downloadPage.scheme() == u"https" &&
           !item.downloadPage.host().isEmpty();
}

}  // namespace

std::variant<std::vector<AppcastItem>, AppcastError> parseAppcast(const QByteArray& document) {
    QXmlStreamReader reader(document);
    if (!reader.readNextStartElement() || reader.name() != u"rss") {
        return AppcastError{QStringLiteral("the update feed is not an RSS document")};
    }
    std::vector<AppcastItem> items;
    while (reader.readNextStartElement()) {
        if (reader.name() != u"channel") {
            reader.skipCurrentElement();
            continue;
        }
        while (reader.readNextStartElement()) {
            if (reader.name() != u"item") {
                reader.skipCurrentElement();
                continue;
            }
            AppcastItem item = readItem(reader);
            if (usable(item)) {
                items.push_back(std::move(item));
            }
        }
    }
    // On malformed XML the loops above simply stop, so the error shows only here, and items read
    // before it are dropped.
    if (reader.hasError()) {
        return AppcastError{QStringLiteral("the update feed is damaged (line %1: %2)")
                                .arg(reader.lineNumber())
                                .arg(reader.errorString())};
    }
    return items;
}

int compareVersions(QStringView left, QStringView right) {
    const auto leftParts = withoutPrefix(left).split(u'.');
    const auto rightParts = withoutPrefix(right).split(u'.');
    const qsizetype count = std::max(leftParts.size(), rightParts.size());
    for (qsizetype i = 0; i < count; ++i) {
        const VersionPart a = i < leftParts.size() ? splitPart(leftParts.at(i)) : VersionPart{};
        const VersionPart b = i < rightParts.size() ? splitPart(rightParts.at(i)) : VersionPart{};
        if (a.number != b.number) {
            return a.number < b.number ? -1 : 1;
        }
        // For "1.4.0" against "1.4.0-beta2" the first two parts tie, the third has number 0 on
        // both sides, and the empty suffix on the left gives 1.
        if (a.suffix.isEmpty() != b.suffix.isEmpty()) {
            return a.suffix.isEmpty() ? 1 : -1;
        }
        if (const int order = a.suffix.compare(b.suffix); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, QStringView current) {
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : items) {
        // Each hit raises the bar: with current 1.2 and items 1.3, 1.5, 1.4 the result is 1.5.
        // Among equal versions the first stays.
        const QStringView reference = newest ? QStringView(newest->version) : current;
        if (compareVersions(item.version, reference) > 0) {
            newest = item;
        }
    }
    return newest;
}

}  // namespace pelm
