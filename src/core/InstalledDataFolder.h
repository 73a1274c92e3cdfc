#pragma once
// Where the files installed with Pelm live (<prefix>/share/pelm: the shipped models, the sign-in
// configuration), found from where the program itself is installed (<prefix>/bin), so that an installation
// under any prefix, or moved whole, finds its own files.

#include <QString>

namespace pelm {

// The installed data folder of the program in `programFolder` (the folder that holds the executable).
QString installedDataFolder(const QString& programFolder);

// The installed data folder of the running program (QCoreApplication::applicationDirPath()); needs the
// application object.
QString installedDataFolder();

}  // namespace pelm
