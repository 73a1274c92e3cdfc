#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/StorageFixture.h"
#include "storage/StorageLocation.h"

namespace pelm {
namespace {

namespace fs = std::filesystem;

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
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root() / "home/.local/share").string()));
        fs::create_directory(root() / "tmp");
        qputenv("TMPDIR", QByteArray::fromStdString((root() / "tmp").string()));
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", savedDataHome_);
        qputenv("TMPDIR", savedTemp_);
    }
    fs::path dataFolder() const { return root() / "home/.local/share/Pelm"; }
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
    EXPECT_EQ(permissionsOf(dataFolder()), fs::perms::owner_all);
}

TEST_F(StorageLocationTest, UsesAnExistingFolderAsItIs) {
    fs::create_directories(dataFolder());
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
    EXPECT_THROW(StorageLocation::appSupport("Pelm"), fs::filesystem_error);

    const auto location = resolveStorageLocation("Pelm");
    EXPECT_EQ(location.root(), preferredTemporary());
    EXPECT_TRUE(fs::is_directory(preferredTemporary()));
    EXPECT_EQ(permissionsOf(preferredTemporary()), fs::perms::owner_all);
    EXPECT_EQ(read(dataFolder()), "I am a file");
}

TEST_F(StorageLocationTest, ThePrivateTemporaryFolderIsReusedAndTightened) {
    fs::create_directory(preferredTemporary());
    fs::permissions(preferredTemporary(), fs::perms::all);
    EXPECT_EQ(StorageLocation::privateTemporary("Pelm").root(), preferredTemporary());
    EXPECT_EQ(permissionsOf(preferredTemporary()), fs::perms::owner_all);
}

TEST_F(StorageLocationTest, AnUntrustedTemporaryNameIsNeverUsed) {
    const fs::path elsewhere = root() / "attacker";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, preferredTemporary());

    const auto location = StorageLocation::privateTemporary("Pelm");
    EXPECT_NE(location.root(), preferredTemporary());
    EXPECT_EQ(location.root().parent_path(), root() / "tmp");
    EXPECT_EQ(permissionsOf(location.root()), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    if (::geteuid() == 0) {  // a real folder that belongs to somebody else
        fs::remove(preferredTemporary());
        fs::create_directory(preferredTemporary());
        ASSERT_EQ(::chown(preferredTemporary().c_str(), 65534, 65534), 0);
        EXPECT_NE(StorageLocation::privateTemporary("Pelm").root(), preferredTemporary());
    }
}

}  // namespace
}  // namespace pelm
