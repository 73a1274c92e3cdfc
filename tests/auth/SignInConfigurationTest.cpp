// Reading the sign-in configuration, and where it is looked up.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "auth/SignInConfiguration.h"
#include "core/InstalledDataFolder.h"

namespace pelm {
namespace {

// Checks the reader that takes three strings out of a property list, and the lookup that tries a
// list of folders in order. The fixture writes each plist into a temporary folder, and the tests
// compare the parsed values or expect nullopt for a file that is unusable or absent. This sample
// also holds a boolean, an integer and a nested dictionary, which the reader has to step over
// without losing its place.
const char* const kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CLIENT_ID</key>
	<string>1234-abc.apps.googleusercontent.com</string>
	<key>REVERSED_CLIENT_ID</key>
	<string>com.googleusercontent.apps.1234-abc</string>
	<key>PLIST_VERSION</key>
	<string>1</string>
	<key>IS_ADS_ENABLED</key>
	<false/>
	<key>NESTED</key>
	<dict><key>API_KEY</key><string>not this one</string></dict>
	<key>API_KEY</key>
	<string>AIza&amp;Key</string>
	<key>GCM_SENDER_ID</key>
	<integer>1234</integer>
</dict>
</plist>
)";

class SignInConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Creates the parent folders first, since QFile does not. WriteOnly truncates an existing
    // file, which lets the rejected cases below share one name. The file closes on return, so the
    // content is flushed before the caller reads the path.
    QString write(const QString& relativePath, const QByteArray& content) {
        const QString path = folder.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(SignInConfigurationTest, ReadsTheThreeStringsOfTheTopLevelDictionary) {
    const auto configuration =
        readSignInConfiguration(write(QStringLiteral("GoogleService-Info.plist"), kPlist));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->googleClientID, QStringLiteral("1234-abc.apps.googleusercontent.com"));
    EXPECT_EQ(configuration->reversedClientID, QStringLiteral("com.googleusercontent.apps.1234-abc"));
    // The nested API_KEY comes first in the sample, so "not this one" here would mean the reader
    // had descended into it. The escaped ampersand must come back as a plain one.
    EXPECT_EQ(configuration->apiKey, QStringLiteral("AIza&Key"));
}

TEST_F(SignInConfigurationTest, AcceptsEmptyStrings) {
    // Both spellings of an empty string element count as present, unlike a missing key, which
    // makes the whole result nullopt.
    const auto configuration = readSignInConfiguration(
        write(QStringLiteral("empty.plist"),
              "<plist><dict><key>CLIENT_ID</key><string></string><key>REVERSED_CLIENT_ID</key><string/>"
              "<key>API_KEY</key><string>k</string></dict></plist>"));
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(configuration->googleClientID.isEmpty());
    EXPECT_TRUE(configuration->reversedClientID.isEmpty());
}

TEST_F(SignInConfigurationTest, RejectsFilesItCannotUse) {
    struct Case {
        const char* name;
        QByteArray content;
    } const cases[] = {
        {"a key missing",
         "<plist><dict><key>CLIENT_ID</key><string>c</string><key>API_KEY</key><string>k</string></dict></"
         "plist>"},
        {"a key not a string",
         "<plist><dict><key>CLIENT_ID</key><string>c</string><key>REVERSED_CLIENT_ID</key><integer>1</"
         "integer>"
         "<key>API_KEY</key><string>k</string></dict></plist>"},
        {"an array at the top", "<plist><array><string>c</string></array></plist>"},
        {"not XML", "{\"CLIENT_ID\": \"c\"}"},
        {"cut off", "<plist><dict><key>CLIENT_ID</key><string>c</string><key>REVERSED_CLIENT_ID</key>"},
        {"binary", QByteArray("bplist00\xd3\x01\x02\x03", 12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readSignInConfiguration(write(QStringLiteral("bad.plist"), c.content)), std::nullopt)
            << c.name;
    }
    EXPECT_EQ(readSignInConfiguration(folder.filePath(QStringLiteral("missing.plist"))), std::nullopt);
}

TEST_F(SignInConfigurationTest, TheUsersFolderComesBeforeTheInstalledOne) {
    const QString user = folder.filePath(QStringLiteral("config/Pelm"));
    const QString installed = folder.filePath(QStringLiteral("share/pelm"));
    write(QStringLiteral("share/pelm/GoogleService-Info.plist"), kPlist);
    // Only the installed file exists so far, so a folder without the file is passed over and does
    // not end the search. Once the user's file is written below, its key must win.
    EXPECT_EQ(findSignInConfiguration({user, installed})->apiKey, QStringLiteral("AIza&Key"));

    QByteArray own(kPlist);
    own.replace("AIza&amp;Key", "users-own-key");
    write(QStringLiteral("config/Pelm/GoogleService-Info.plist"), own);
    EXPECT_EQ(findSignInConfiguration({user, installed})->apiKey, QStringLiteral("users-own-key"));

    EXPECT_EQ(findSignInConfiguration({folder.filePath(QStringLiteral("nowhere"))}), std::nullopt);
}

TEST(SignInConfigurationFolders, StartWithTheUsersConfigurationFolder) {
    const QStringList folders = signInConfigurationFolders();
    ASSERT_EQ(folders.size(), 2);
    // Only the ending is compared, because the part before it depends on the environment.
    EXPECT_TRUE(folders[0].endsWith(QStringLiteral("/Pelm")));
    EXPECT_EQ(folders[1], installedDataFolder());
}

}  // namespace
}  // namespace pelm
