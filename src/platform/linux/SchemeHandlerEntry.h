#pragma once
// Registers Pelm as the handler of a URL scheme (the redirect of a web sign-in) for the current user: the
// user's desktop entry for Pelm names the scheme, and the user's mimeapps.list makes Pelm its default
// handler, so that the browser starts Pelm with the redirect URL as its argument.

#include <QString>
#include <QStringView>

namespace pelm {

struct SchemeHandlerRegistration {
    QString desktopFileId = QStringLiteral("com.pelm.app.desktop");
    QString executable;          // absolute path of the program the browser starts, with the URL
    QString applicationsFolder;  // where the desktop entry goes
    QString mimeAppsFile;        // the mimeapps.list that names the default handler

    // This program, $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/mimeapps.list.
    static SchemeHandlerRegistration forThisProgram();
};

// A scheme as RFC 3986 allows it: a letter, then letters, digits, "+", "-" and ".".
bool isValidUrlScheme(QStringView scheme);

// Pelm's desktop entry (name, icon, menu category, the command line of `executable`) as installed with the
// program; empty when the path cannot be written in a desktop entry (a control character).
QString applicationDesktopEntry(const QString& executable);

// The same entry, naming `executable` the handler of `scheme` as well; empty also when the scheme is
// invalid. The user's entry replaces the installed one of the same name, so both carry the same fields.
QString schemeHandlerDesktopEntry(const QString& executable, const QString& scheme);

// `mimeApps` (a mimeapps.list's text) with `desktopFileId` as the default application of `mimeType`;
// every other line is kept as it was.
QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                               const QString& desktopFileId);

// Writes (or refreshes) the desktop entry and the default-handler line, each file replaced atomically.
// False when the scheme is invalid or a file cannot be written.
bool registerSchemeHandler(const SchemeHandlerRegistration& registration, const QString& scheme);

}  // namespace pelm
