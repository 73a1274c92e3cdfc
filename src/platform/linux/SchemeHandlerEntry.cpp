/*
 * Builds the texts of a desktop entry and of an updated mimeapps.list, then writes both for the
 * current user. The text builders touch no files and signal unusable input with an empty string,
 * which registerSchemeHandler() checks before it reads or writes anything. It then reads the
 * current list, writes the desktop entry and, if that worked, the list. A file that already has
 * the wanted text is not rewritten.
 */
#include "platform/linux/SchemeHandlerEntry.h"

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace pelm {
namespace {

const QString kDefaultApplicationsGroup = QStringLiteral("[Default Applications]");

bool isAsciiLetter(QChar c) {
    // Spelled out because QChar::isLetter() also accepts letters outside ASCII, which a scheme may
    // not contain.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The executable as one argument of an Exec line: quoted, with the characters that quoting leaves special
// escaped, then written as a desktop-entry string (whose own escape character is the backslash) with
// field codes disarmed.
QString execArgument(const QString& executable) {
    // Two passes, since the file format and the Exec quoting each use the backslash. For /opt/a$b
    // the first gives "/opt/a\$b" and the second "/opt/a\\$b"; a percent sign in the path becomes
    // two, so it is not read as a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted += u'"';
    QString written;
    for (const QChar c : quoted) {
        if (c == u'\\') {
            written += QStringLiteral("\\\\");
        } else if (c == u'%') {
            written += QStringLiteral("%%");
        } else {
            written += c;
        }
    }
    return written;
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

// The file's text, empty when it does not exist, nothing when it exists but cannot be read (so that it is
// never replaced by a text that lost its lines).
std::optional<QString> readText(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

bool writeAtomically(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // The exists() test is needed because readText() gives an empty text for a missing file, which
    // would equal an empty `text`. A file that cannot be read compares unequal and goes on to the
    // write.
    if (QFileInfo::exists(path) && readText(path) == text) {
        return true;  // already registered: leave the file (and its time stamp) alone
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text.toUtf8());
    // The target is replaced only here. A failed write() makes commit() return false and leaves
    // the old file in place, so the result of write() needs no test of its own.
    return file.commit();
}

}  // namespace

SchemeHandlerRegistration SchemeHandlerRegistration::forThisProgram() {
    SchemeHandlerRegistration registration;
    registration.executable = QCoreApplication::applicationFilePath();
    registration.applicationsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                      QStringLiteral("/applications");
    registration.mimeAppsFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                QStringLiteral("/mimeapps.list");
    return registration;
}

bool isValidUrlScheme(QStringView scheme) {
    if (scheme.isEmpty() || !isAsciiLetter(scheme.front())) {
        return false;
    }
    for (const QChar c : scheme) {
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') {
            return false;
        }
    }
    return true;
}

QString applicationDesktopEntry(const QString& executable) {
    // A line feed in the path would end the Exec line and turn the rest of the path into a line of
    // its own.
    if (executable.isEmpty() || hasControlCharacter(executable)) {
        return {};
    }
    // The icon is installed under the application's ID (the desktop file's name without ".desktop").
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Pelm\n"
               "Icon=com.pelm.app\n"
               "Categories=Utility;\n"
               "Exec=%1 %u\n"
               "Terminal=false\n")
        .arg(execArgument(executable));
}

QString schemeHandlerDesktopEntry(const QString& executable, const QString& scheme) {
    const QString entry = applicationDesktopEntry(executable);
    if (entry.isEmpty() || !isValidUrlScheme(scheme)) {
        return {};
    }
    // The scheme is filled into its own literal before joining. Calling arg() on the joined text
    // would also replace a "%1" that came from the executable's path.
    return entry + QStringLiteral("MimeType=x-scheme-handler/%1;\n").arg(scheme.toLower());
}

QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                               const QString& desktopFileId) {
    const QString entry = mimeType + u'=' + desktopFileId;
    QStringList lines = mimeApps.split(u'\n');
    // Splitting "a\n" gives "a" and an empty string; the latter is dropped here and each return
    // adds the line feed again. An empty text becomes an empty list, so the new group then starts
    // on the first line.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();  // the text's final line feed
    }
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == kDefaultApplicationsGroup) {
            group = i;
            break;
        }
    }
    if (group < 0) {
        // Sets the new group off with a blank line, unless the text is empty or already ends in
        // one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) {
            lines.append(QString());
        }
        lines.append(kDefaultApplicationsGroup);
        lines.append(entry);
        return lines.join(u'\n') + u'\n';
    }
    qsizetype end = group + 1;
    // The group runs to the next line that starts with "[" or to the end of the text; the same key
    // in a later group is not touched.
    for (; end < lines.size() && !lines[end].trimmed().startsWith(u'['); ++end) {
        const QString key = lines[end].section(u'=', 0, 0).trimmed();
        // section() returns the whole line when there is no "=", so the line must be seen to
        // contain one before its key counts.
        if (lines[end].contains(u'=') && key == mimeType) {
            lines[end] = entry;
            return lines.join(u'\n') + u'\n';
        }
    }
    // After the group's last non-blank line.
    qsizetype insertAt = end;
    // With the header at 0, an entry at 1, a blank line at 2 and the next group at 3, insertAt
    // goes from 3 to 2, so the blank line still separates the groups. It never moves above the
    // line after the header.
    while (insertAt > group + 1 && lines[insertAt - 1].trimmed().isEmpty()) {
        --insertAt;
    }
    lines.insert(insertAt, entry);
    return lines.join(u'\n') + u'\n';
}

bool registerSchemeHandler(const SchemeHandlerRegistration& registration, const QString& scheme) {
    const QString entry = schemeHandlerDesktopEntry(registration.executable, scheme);
    if (entry.isEmpty()) {
        return false;
    }
    // Read before anything is written, so that an unreadable list leaves the desktop entry
    // untouched as well.
    const std::optional<QString> mimeApps = readText(registration.mimeAppsFile);
    if (!mimeApps) {
        return false;
    }
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    // The desktop entry goes first: if it fails, the list is not made to name a file that may not
    // be there. If only the list fails, the new desktop entry stays.
    return writeAtomically(registration.applicationsFolder + u'/' + registration.desktopFileId, entry) &&
           writeAtomically(registration.mimeAppsFile,
                           withDefaultApplication(*mimeApps, mimeType, registration.desktopFileId));
}

}  // namespace pelm
