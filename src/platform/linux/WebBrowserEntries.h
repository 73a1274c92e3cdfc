#pragma once
// Whether the installed desktop entries declare the application of a window a web browser (Categories
// WebBrowser). A browser's Ctrl+V is its own paste command wherever the focus is in its page, also where
// the page is not on the accessibility bus (a browser puts it there only for a screen reader). The entry
// is found as desktops find a window's: by the window's class (the entry's StartupWMClass, or its file
// name) or by the program the window's process runs (the file name of the entry's Exec program, or the
// entry's file name: a browser with a profile of its own gives its windows a class of its own); an entry
// of the user's hides the system's of the same name. Reads files: main thread, once per dictation.

#include <cstdint>

#include <QString>
#include <QStringList>

namespace pelm {

// $XDG_DATA_HOME/applications, then the applications folder of each of $XDG_DATA_DIRS, in that order.
QStringList applicationEntryFolders();

// Whether an entry in `folders` (the first one of each file name counts) for windows of one of `names`
// (their class, their program's file name; compared without case) is in the WebBrowser category.
bool declaredWebBrowser(const QStringList& names, const QStringList& folders = applicationEntryFolders());

// The file name of the program that process `pid` runs; empty when it cannot be read.
QString programName(std::int32_t pid);

}  // namespace pelm
