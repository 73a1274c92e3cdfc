#include "core/InstalledDataFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace pelm {

QString installedDataFolder(const QString& programFolder) {
    // The build derives this from the same installation folders `cmake --install` uses.
    return QDir::cleanPath(programFolder + u'/' + QStringLiteral(PELM_DATA_FOLDER_FROM_PROGRAM));
}

QString installedDataFolder() {
    return installedDataFolder(QCoreApplication::applicationDirPath());
}

}  // namespace pelm
