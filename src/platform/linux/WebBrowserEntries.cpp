#include "platform/linux/WebBrowserEntries.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace pelm {

namespace {

struct EntryFacts {
    QString startupWMClass;
    QStringList categories;
};

// The two keys of the [Desktop Entry] group that tell which windows an entry is for and what it is.
EntryFacts readEntry(const QString& path) {
    EntryFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return facts;
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("StartupWMClass")) {
            facts.startupWMClass = value;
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
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders.append(folder + QStringLiteral("/applications"));
    }
    return folders;
}

bool declaredWebBrowser(const QString& windowClass, const QStringList& folders) {
    if (windowClass.isEmpty()) {
        return false;
    }
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QStringList names = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& name : names) {
            if (seen.contains(name)) {
                continue;
            }
            seen.insert(name);
            const EntryFacts facts = readEntry(folder + QLatin1Char('/') + name);
            const QString entryClass = facts.startupWMClass.isEmpty()
                                           ? name.chopped(int(sizeof(".desktop")) - 1)
                                           : facts.startupWMClass;
            if (entryClass.compare(windowClass, Qt::CaseInsensitive) == 0 &&
                facts.categories.contains(QLatin1String("WebBrowser"))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace pelm
