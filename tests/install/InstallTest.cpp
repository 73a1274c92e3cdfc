/*
 * Runs the build's own install step into a temporary prefix and checks what landed there: program,
 * desktop entry, icon and data folder. The fixture installs afresh for each test, so the tests
 * share no files and can run in any order. Tool and source paths come in as PELM_ macros, and the
 * expectations follow them: an empty sign-in configuration path means a different desktop entry
 * and no installed configuration file.
 */
#include <initializer_list>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "ShippedModels.h"
#include "auth/SignInConfiguration.h"
#include "core/InstalledDataFolder.h"
#include "platform/linux/SchemeHandlerEntry.h"

namespace pelm {
namespace {

struct ProcessResult {
    // Stays -1 for a process that did not start, crashed or ran out of time, so a check for 0
    // covers those too.
    int exitCode = -1;
    QString output;  // standard output and error
};

ProcessResult run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started. After a timeout the process may still run;
    // QProcess's destructor kills it on return.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, QStringLiteral("%1 did not finish").arg(program)};
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// This build installed into a fresh prefix whose path holds a blank and the characters a desktop entry's
// Exec line must escape.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running against a missing or partial
        // installation.
        ASSERT_TRUE(root.isValid());
        const ProcessResult install = run(QStringLiteral(PELM_CMAKE_COMMAND),
                                          {QStringLiteral("--install"), QStringLiteral(PELM_BUILD_FOLDER),
                                           QStringLiteral("--prefix"), prefix});
        ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    }

    QString installed(const QString& relative) const { return prefix + u'/' + relative; }

    // Must stay declared before prefix, whose initializer calls root.filePath(): members are
    // initialized in declaration order.
    QTemporaryDir root;
    // "$HOME" stays literal text here, since QProcess hands arguments over without a shell.
    const QString prefix = root.filePath(QStringLiteral("opt/Pelm 100% \"$HOME\""));
};

TEST_F(InstallTest, PutsTheProgramItsDesktopEntryAndItsIconUnderThePrefix) {
    const QString program = installed(QStringLiteral("bin/pelm"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());

    const QString desktopFile = installed(QStringLiteral("share/applications/com.pelm.app.desktop"));
    // Built from the installed program's path by the application's own functions, so the awkward
    // prefix has to come out escaped in the same way in the installed file.
    const QString expected =
        *PELM_SIGN_IN_CONFIGURATION == '\0'
            ? applicationDesktopEntry(program)
            : schemeHandlerDesktopEntry(
                  program,
                  readSignInConfiguration(QStringLiteral(PELM_SIGN_IN_CONFIGURATION))->reversedClientID);
    // The installed program, and the very fields the sign-in's scheme registration writes.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(QString::fromUtf8(contents(desktopFile)), expected);
    const ProcessResult validation = run(QStringLiteral(PELM_DESKTOP_FILE_VALIDATE), {desktopFile});
    EXPECT_EQ(validation.exitCode, 0) << validation.output.toStdString();
    // Exit code 0 does not rule out warnings or hints, so the merged output has to be empty as
    // well.
    EXPECT_EQ(validation.output, QString()) << "desktop-file-validate has remarks";

    const QByteArray icon =
        contents(installed(QStringLiteral("share/icons/hicolor/scalable/apps/com.pelm.app.svg")));
    // contents() returns an empty array for a file it cannot open, so without this check two
    // unreadable icons would compare as equal.
    EXPECT_FALSE(icon.isEmpty());
    EXPECT_EQ(icon, contents(QStringLiteral(PELM_APPLICATION_ICON)));
}

TEST_F(InstallTest, TheInstalledProgramFindsTheInstalledDataFolder) {
    // The lookup starts from the folder holding the program, bin under the prefix, and must arrive
    // at share/pelm beside it.
    const QString dataFolder =
        installedDataFolder(QFileInfo(installed(QStringLiteral("bin/pelm"))).absolutePath());
    EXPECT_EQ(dataFolder, QDir::cleanPath(installed(QStringLiteral("share/pelm"))));

    // Only what the build was told to ship: never a test's sign-in configuration.
    const QString configuration = dataFolder + u'/' + QString::fromLatin1(kSignInConfigurationFileName);
    if (*PELM_SIGN_IN_CONFIGURATION == '\0') {
        EXPECT_FALSE(QFileInfo::exists(configuration));
    } else {
        EXPECT_EQ(contents(configuration), contents(QStringLiteral(PELM_SIGN_IN_CONFIGURATION)));
    }
    QStringList shipped;
    // The macro expands to a braced list. Naming the element type lets the loop compile even when
    // that list is empty, where no type could be deduced.
    for (const char* path : std::initializer_list<const char*> PELM_SHIPPED_MODELS) {
        const QString model = QString::fromUtf8(path);
        shipped.append(QFileInfo(model).fileName());
        EXPECT_EQ(contents(dataFolder + QStringLiteral("/models/") + shipped.last()), contents(model));
    }
    // Sorted to match the listing by name. Comparing whole lists catches an extra file in the
    // models folder as well as a missing one.
    shipped.sort();
    EXPECT_EQ(QDir(dataFolder + QStringLiteral("/models")).entryList(QDir::Files, QDir::Name), shipped);
}

}  // namespace
}  // namespace pelm
