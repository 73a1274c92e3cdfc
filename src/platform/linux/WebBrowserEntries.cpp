/*
 * Finds out from desktop entry files whether an application is a web browser, and which program a
 * process runs. The folders are listed with the user's first, and the scan takes the first file of
 * each name, so folder order decides which entry counts. Each such entry is parsed from disk on
 * every call; nothing is cached. The scan ends at the first entry that both matches a name and has
 * the category.
 */
#include "platform/linux/WebBrowserEntries.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace pelm {

namespace {

struct EntryFacts {
    QString startupWMClass;
    QString program;  // the file name of the Exec line's program
    QStringList categories;
};

// The two keys of the [Desktop Entry] group that tell which windows an entry is for and what it is.
EntryFacts readEntry(const QString& path) {
    // A file that cannot be opened yields empty facts, which carry no category and so never match.
    EntryFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return facts;
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as "[Desktop Action new-window]", can have an Exec of their own,
            // which would overwrite the main one.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        // Splits at the first equals sign only, so a value may contain more of them.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("StartupWMClass")) {
            facts.startupWMClass = value;
        } else if (key == QLatin1String("Exec")) {
            // Takes the first word and drops its folder: "/usr/bin/firefox %u" gives "firefox".
            facts.program =
                QFileInfo(value.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty)).fileName();
        } else if (key == QLatin1String("Categories")) {
            facts.categories = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
    }
    return facts;
}

}  // namespace

QStringList applicationEntryFolders() {
    QStringList folders;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!home.isEmpty()) {
        folders.append(home + QStringLiteral("/applications"));
    }
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // Unset and empty are treated alike, with the defaults the XDG base directory specification
    // names.
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders.append(folder + QStringLiteral("/applications"));
    }
    return folders;
}

bool declaredWebBrowser(const QStringList& names, const QStringList& folders) {
    // Empty strings match nothing on either side; otherwise an entry without StartupWMClass would
    // match a window whose class or program is unknown.
    const auto named = [&names](const QString& candidate) {
        return !candidate.isEmpty() && std::any_of(names.begin(), names.end(), [&](const QString& name) {
            return !name.isEmpty() && name.compare(candidate, Qt::CaseInsensitive) == 0;
        });
    };
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& file : files) {
            if (seen.contains(file)) {
                continue;
            }
            // Marked before its content is judged, so a user's entry hides the system's of the
            // same name even when it is no browser or cannot be read.
            seen.insert(file);
            const EntryFacts facts = readEntry(folder + QLatin1Char('/') + file);
            // sizeof counts the terminating zero, so 9 - 1 = 8 characters go: "firefox.desktop"
            // becomes "firefox".
            const QString id = file.chopped(static_cast<qsizetype>(sizeof(".desktop")) - 1);
            // Name and category must come from the same entry. One that matches by name but lacks
            // the category does not end the search.
            if ((named(facts.startupWMClass) || named(id) || named(facts.program)) &&
                facts.categories.contains(QLatin1String("WebBrowser"))) {
                return true;
            }
        }
    }
    return false;
}

QString programName(std::int32_t pid) {
    if (pid <= 0) {
        return {};
    }
    // The kernel's exe link points to the running program's file. When it cannot be read the
    // target is empty, and so is the name.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
}

}  // namespace pelm
