#pragma once
// The update feed: an RSS document whose items each announce one release with a <version> and a <link> to
// its download page (elements of any namespace). Pure functions, so that the rules have tables of cases.

#include <optional>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace pelm {

struct AppcastItem {
    QString version;
    QUrl downloadPage;  // https only: the user's browser opens it

    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

struct AppcastError {
    QString reason;  // says what is wrong with the document, never quotes it
};

// The items of the feed in document order. An item without a version, or without a download page on
// https, is skipped; a document that is not RSS, or not well-formed, is an error.
std::variant<std::vector<AppcastItem>, AppcastError> parseAppcast(const QByteArray& document);

// Orders release versions: dot-separated parts, each a number optionally followed by a suffix
// ("1.4.0-beta2"). Numbers compare by value, missing parts count as 0 ("1.2" == "1.2.0"), and a part with
// a suffix comes before the same number without one (a pre-release precedes its release); suffixes compare
// as text. A leading "v" is ignored. Returns <0, 0 or >0.
int compareVersions(QStringView left, QStringView right);

// The newest item whose version is above `current`, if any.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, QStringView current);

}  // namespace pelm
