/*
 * Checks where the stores' files go: the user's data folder first, then a private folder in the
 * temporary directory, and memory alone when neither can be used. The fixture points XDG_DATA_HOME
 * and TMPDIR into a folder of its own, so a test provokes each outcome by planting files, links or
 * foreign folders there before it asks for a location. The table cases spoil both places, run two
 * real stores on the location that is left, and compare listings of the folder taken before and
 * after.
 */
#include <set>

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/EngineSettingsStore.h"
#include "storage/HistoryStore.h"
#include "storage/StorageFixture.h"
#include "storage/StorageLocation.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

namespace fs = std::filesystem;

// Looks at the path itself, so a link in a folder's place gives the link's own permissions and not
// those of its target.
fs::perms permissionsOf(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// Points the user's data and temporary folders into the test's own folder for its duration.
class StorageLocationTest : public testing::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        savedTemp_ = qgetenv("TMPDIR");
        // The data home is only named here, not created, so a test can start with its parents
        // missing. The temporary directory below does exist from the start.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root() / "home/.local/share").string()));
        fs::create_directory(root() / "tmp");
        qputenv("TMPDIR", QByteArray::fromStdString((root() / "tmp").string()));
    }
    // Runs after a failed assertion too, so the redirected folders do not reach the next test in
    // the same process.
    void TearDown() override {
        qputenv("XDG_DATA_HOME", savedDataHome_);
        qputenv("TMPDIR", savedTemp_);
    }
    fs::path dataHome() const { return root() / "home/.local/share"; }
    fs::path dataFolder() const { return dataHome() / "Pelm"; }
    // Repeats the naming rule that privateTemporary tries first: application name, dash, effective
    // user id. For user 1000 this is tmp/Pelm-1000 under the test's folder.
    fs::path preferredTemporary() const { return root() / "tmp" / ("Pelm-" + std::to_string(::geteuid())); }

private:
    QByteArray savedDataHome_;
    QByteArray savedTemp_;
};

TEST(StorageLocationUrl, AppendsOneComponent) {
    EXPECT_EQ(StorageLocation("/A/B").url("engine.json"), fs::path("/A/B/engine.json"));
}

TEST_F(StorageLocationTest, CreatesThePrivateDataFolderWithItsParents) {
    const auto location = StorageLocation::appSupport("Pelm");
    EXPECT_EQ(location.root(), dataFolder());
    EXPECT_TRUE(fs::is_directory(dataFolder()));
    // An exact comparison: 0700 passes, and a single bit for the group or others fails.
    EXPECT_EQ(permissionsOf(dataFolder()), fs::perms::owner_all);
}

TEST_F(StorageLocationTest, UsesAnExistingFolderAsItIs) {
    fs::create_directories(dataFolder());
    // 0750 differs from the 0700 that a newly made folder gets, so the test notices if an existing
    // data folder has its mode changed.
    fs::permissions(dataFolder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write(dataFolder() / "engine.json", "{}");

    EXPECT_EQ(StorageLocation::appSupport("Pelm").root(), dataFolder());
    EXPECT_EQ(read(dataFolder() / "engine.json"), "{}");
    EXPECT_EQ(permissionsOf(dataFolder()),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST_F(StorageLocationTest, AFileInTheFoldersPlaceFallsBackToAPrivateTemporaryFolder) {
    fs::create_directories(dataFolder().parent_path());
    write(dataFolder(), "I am a file");
    // appSupport reports the obstacle by throwing; turning that into a fallback is the work of
    // resolveStorageLocation, tested next.
    EXPECT_THROW(StorageLocation::appSupport("Pelm"), fs::filesystem_error);

    const auto location = resolveStorageLocation("Pelm");
    EXPECT_EQ(location.root(), preferredTemporary());
    EXPECT_TRUE(fs::is_directory(preferredTemporary()));
    EXPECT_EQ(permissionsOf(preferredTemporary()), fs::perms::owner_all);
    // The file in the way belongs to the user and must survive the fallback with its content.
    EXPECT_EQ(read(dataFolder()), "I am a file");
}

TEST_F(StorageLocationTest, ThePrivateTemporaryFolderIsReusedAndTightened) {
    fs::create_directory(preferredTemporary());
    // Set explicitly because the umask would trim the mode given at creation. The folder really is
    // 0777 before the call and must be 0700 after it.
    fs::permissions(preferredTemporary(), fs::perms::all);
    EXPECT_EQ(StorageLocation::privateTemporary("Pelm")->root(), preferredTemporary());
    EXPECT_EQ(permissionsOf(preferredTemporary()), fs::perms::owner_all);
}

TEST_F(StorageLocationTest, AnUntrustedTemporaryNameIsNeverUsed) {
    const fs::path elsewhere = root() / "attacker";
    fs::create_directory(elsewhere);
    // The link's target is an ordinary folder of the same user, so it is being a link that rules
    // the name out, not the owner.
    fs::create_directory_symlink(elsewhere, preferredTemporary());

    const auto location = StorageLocation::privateTemporary("Pelm");
    ASSERT_TRUE(location.has_value());
    EXPECT_NE(location->root(), preferredTemporary());
    // The replacement must stay in the same temporary directory under another name, and the empty
    // link target shows that nothing was created through the link.
    EXPECT_EQ(location->root().parent_path(), root() / "tmp");
    EXPECT_EQ(permissionsOf(location->root()), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Giving a folder away needs root, so for other users the test ends with the link case.
    if (::geteuid() == 0) {  // a real folder that belongs to somebody else
        // Removes the link alone; its target stays.
        fs::remove(preferredTemporary());
        fs::create_directory(preferredTemporary());
        ASSERT_EQ(::chown(preferredTemporary().c_str(), 65534, 65534), 0);
        EXPECT_NE(StorageLocation::privateTemporary("Pelm")->root(), preferredTemporary());
    }
}

// ---- no folder that can be trusted

// Every path under `folder`, links not followed, with whether it is a link.
std::set<std::pair<std::string, bool>> everythingUnder(const fs::path& folder) {
    // Directory order is unspecified, so a set is used to let two listings compare equal. It holds
    // names and link flags, not sizes or contents.
    std::set<std::pair<std::string, bool>> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        paths.emplace(fs::relative(item.path(), folder).string(), item.is_symlink());
    }
    return paths;
}

// Runs the test in `folder` as the working directory.
class WorkingDirectory {
public:
    // The old directory is saved in the initializer, before the body changes it. The setting
    // belongs to the whole process.
    explicit WorkingDirectory(const fs::path& folder) : saved_(fs::current_path()) {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    // Leaves the folder before the fixture deletes it.
    ~WorkingDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

struct UntrustedTemporary {
    const char* what;
    // Owned as a string because some cases use a generated long name. It also names the file
    // planted in the data folder's place.
    std::string appName;
    // Spoils the temporary directory under the test's folder; false when it cannot be done here.
    bool (*spoil)(const fs::path& testFolder, const std::string& appName);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description instead of
// the raw bytes of the struct.
void PrintTo(const UntrustedTemporary& c, std::ostream* out) {
    *out << c.what;
}

// The same name as preferredTemporary() gives, for the table's captureless lambdas, which have no
// fixture to ask and take the application name as a parameter.
fs::path usualTemporaryName(const fs::path& testFolder, const std::string& appName) {
    return testFolder / "tmp" / (appName + "-" + std::to_string(::geteuid()));
}

// Longer names than a folder name may hold with mkdtemp's six more characters; the usual name still fits.
const std::string kLongName(249, 'p');

class NoTrustedFolder : public StorageLocationTest,
                        public ::testing::WithParamInterface<UntrustedTemporary> {};

TEST_P(NoTrustedFolder, TheStoresWorkInMemoryAndNothingIsWrittenAnywhere) {
    const auto& [what, appName, spoil] = GetParam();
    fs::create_directories(dataHome());
    // Closes the first choice: with a file here the data folder cannot be made, which leaves the
    // temporary directory that `spoil` deals with.
    write(dataHome() / appName, "a file in the data folder's place");
    if (!spoil(root(), appName)) {
        GTEST_SKIP() << what << " needs root";
    }
    // A store that treated a missing folder as an empty path would write relative to the working
    // directory. Placing that directory under root() makes such a file show up in the listing.
    const WorkingDirectory workingDirectory(root() / "cwd");
    // Taken after all the planting, so that only what the location and the stores add can make a
    // difference.
    const auto before = everythingUnder(root());
    testing::LogCapture log;

    const auto location = resolveStorageLocation(appName);
    EXPECT_FALSE(location.keepsFiles());
    {
        // The inner scope destroys both stores before the second listing, so anything written on
        // destruction would be counted as well.
        EngineSettingsStore engine(location, "engine.json");
        auto settings = StoredEngineSettings::defaults();
        settings.mode = EngineMode::local;
        testing::runTask(engine.save(settings));
        EXPECT_EQ(testing::runTask(engine.current()), settings);

        HistoryStore history(location, "history.json",
                             {.capacity = 10, .maxAudioBytes = 1000, .maxAudioCount = 5});
        const HistoryEntry dictation{QUuid::createUuid(),
                                     QStringLiteral("kept for the run"),
                                     historyTime(std::chrono::system_clock::now()),
                                     QStringLiteral("ptt"),
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt};
        // Real samples are passed, so the missing audio file name checked below comes from the
        // missing folder and not from missing audio.
        testing::runTask(history.add(dictation, std::vector<float>(100, 0.5f)));
        const auto entries = testing::runTask(history.all());
        // Must stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.front().text, dictation.text);
        EXPECT_FALSE(entries.front().audioFilename.has_value()) << "recordings need a folder";
    }

    EXPECT_EQ(everythingUnder(root()), before) << what;
    int warnings = 0;
    for (const auto& message : log.messages()) {
        // A store without a folder has to skip writing altogether; one of these messages would
        // mean that it tried and failed.
        EXPECT_FALSE(message.text.contains(QStringLiteral("could not write")) ||
                     message.text.contains(QStringLiteral("audio write failed")))
            << message.text.toStdString();
        if (message.category == QStringLiteral("com.pelm.mac.StorageLocation")) {
            ++warnings;
            EXPECT_EQ(message.type, QtWarningMsg);
            EXPECT_TRUE(message.text.contains(QStringLiteral("kept in memory")))
                << message.text.toStdString();
        }
    }
    EXPECT_EQ(warnings, 1) << "said once, at start-up";
}

// The description becomes the test's name through caseName, so descriptions must stay distinct
// after punctuation and spaces turn into underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, NoTrustedFolder,
    ::testing::Values(
        UntrustedTemporary{"the usual name is a link and no fresh name fits", kLongName,
                           [](const fs::path& testFolder, const std::string& appName) {
                               fs::create_directory(testFolder / "attacker");
                               // For user 1000 the usual name takes 249 + 1 + 4 = 254 characters,
                               // within the common limit of 255, so the link can be made.
                               fs::create_directory_symlink(testFolder / "attacker",
                                                            usualTemporaryName(testFolder, appName));
                               return true;
                           }},
        UntrustedTemporary{"the usual name is another user's folder and no fresh name fits", kLongName,
                           [](const fs::path& testFolder, const std::string& appName) {
                               const auto usual = usualTemporaryName(testFolder, appName);
                               fs::create_directory(usual);
                               // Without root the first half is false, chown is not called, and
                               // the test is skipped.
                               return ::geteuid() == 0 && ::chown(usual.c_str(), 65534, 65534) == 0;
                           }},
        UntrustedTemporary{"the temporary directory does not exist", "Pelm",
                           [](const fs::path& testFolder, const std::string&) {
                               // TearDown puts the variable back, so a case may change it freely.
                               qputenv("TMPDIR", QByteArray::fromStdString((testFolder / "gone").string()));
                               return true;
                           }},
        UntrustedTemporary{"a file stands in the temporary directory's place", "Pelm",
                           [](const fs::path& testFolder, const std::string&) {
                               std::ofstream(testFolder / "tmpfile") << "x";
                               qputenv("TMPDIR",
                                       QByteArray::fromStdString((testFolder / "tmpfile").string()));
                               return true;
                           }}),
    testing::caseName<::testing::TestParamInfo<UntrustedTemporary>>);

TEST(StorageLocationInMemory, HasNoFolderAndNothingCanBeCreatedBelowItsRoot) {
    const auto location = StorageLocation::inMemory();
    EXPECT_FALSE(location.keepsFiles());
    EXPECT_TRUE(StorageLocation("/A").keepsFiles());
    // Both sides have the same root, so equality must also take into account whether files are
    // kept.
    EXPECT_NE(location, StorageLocation(location.root()));
    std::error_code error;
    // A false result alone could also mean that the folders were already there, so the error code
    // is checked too.
    EXPECT_FALSE(fs::create_directories(location.url("models"), error));
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace pelm
