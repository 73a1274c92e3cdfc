#pragma once
// Whether the installed desktop entries declare the application of a window a web browser (Categories
// WebBrowser). A browser's Ctrl+V is its own paste command wherever the focus is in its page, also where
// the page is not on the accessibility bus (a browser puts it there only for a screen reader). The entry
// is found by the window's class as desktops find it: the entry's StartupWMClass, or its file name where it
// names none; an entry of the user's hides the system's of the same name. Reads files: main thread, once
// per dictation.

#include <QString>
#include <QStringList>

namespace pelm {

// $XDG_DATA_HOME/applications, then the applications folder of each of $XDG_DATA_DIRS, in that order.
QStringList applicationEntryFolders();

// Whether an entry in `folders` (the first one of each file name counts) for windows of `windowClass`
// (compared without case) is in the WebBrowser category.
bool declaredWebBrowser(const QString& windowClass, const QStringList& folders = applicationEntryFolders());

}  // namespace pelm
