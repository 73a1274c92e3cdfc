// The model store's view of the files: downloaded and shipped models, what counts as installed, which
// file the session loads, the listing and deletion. (Downloads run against a local server in
// WhisperModelDownloadTest.)
#include <fstream>

#include <QTemporaryDir>
#include <gmock/gmock.h>

#include "core/Clock.h"
#include "support/EventLoop.h"
#include "whisper/WhisperModelStore.h"

namespace pelm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An output stream does not create folders, so the parents are made first. Existing content is
// replaced, and the temporary stream closes at the end of its statement, so the file is complete
// when this returns.
void writeFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class WhisperModelStoreTest : public ::testing::Test {
protected:
    WhisperModelStoreTest() {
        // A base address nothing answers at: any download attempt would fail.
        options_.bases.standardBase = QUrl(QStringLiteral("http://127.0.0.1:9/unreachable"));
    }

    fs::path dataFolder() const { return fs::path(data_.path().toStdString()); }
    fs::path installedFolder() const { return fs::path(installed_.path().toStdString()); }
    // For "base" this is models/ggml-base.bin under the data folder. A shipped copy has the same
    // relative path under the other root, so only the root tells the two apart.
    fs::path downloaded(const char* id) const {
        return dataFolder() / "models" / ("ggml-" + std::string(id) + ".bin");
    }
    fs::path shipped(const char* id) const {
        return installedFolder() / "models" / ("ggml-" + std::string(id) + ".bin");
    }
    // Files may be written before or after the store is made, and the tests do both, because its
    // answers must follow what is on disk at the time of the call.
    WhisperModelStore makeStore(bool withInstalledFolder = true) {
        return WhisperModelStore(StorageLocation(dataFolder()),
                                 withInstalledFolder ? std::optional(installedFolder()) : std::nullopt,
                                 SteadyClock::instance(), options_);
    }

    QTemporaryDir data_;
    QTemporaryDir installed_;
    WhisperModelStore::Options options_;
    const WhisperModel base_ = *WhisperModel::byId(u"base");
};

TEST_F(WhisperModelStoreTest, KeepsDownloadedModelsInTheDataFoldersModelsFolder) {
    auto store = makeStore();
    EXPECT_EQ(store.modelsDir(), dataFolder() / "models");
    EXPECT_FALSE(fs::exists(store.modelsDir()));  // created only when needed
}

TEST_F(WhisperModelStoreTest, NeitherFileMeansNotInstalledAndTheDownloadPathToLoad) {
    auto store = makeStore();
    EXPECT_FALSE(store.isInstalled(base_));
    EXPECT_FALSE(store.isBuiltIn(base_));
    EXPECT_EQ(store.bundledURL(base_), std::nullopt);
    // localURL gives a path even when no file is there, so getting one does not mean that the
    // model is installed.
    EXPECT_EQ(store.localURL(base_), downloaded("base"));
}

TEST_F(WhisperModelStoreTest, AShippedModelIsInstalledAndNeverDownloadedOrDeleted) {
    writeFile(shipped("base"), "shipped model");
    auto store = makeStore();
    EXPECT_TRUE(store.isInstalled(base_));
    EXPECT_TRUE(store.isBuiltIn(base_));
    EXPECT_EQ(store.bundledURL(base_), shipped("base"));
    EXPECT_EQ(store.localURL(base_), shipped("base"));

    std::vector<double> progress;
    // The unreachable base address makes this meaningful: the task can complete with its single
    // 1.0 only if no request is sent.
    testing::runTask(store.download(base_, [&progress](double fraction) { progress.push_back(fraction); }));
    EXPECT_THAT(progress, ElementsAre(1.0));

    // Deleting a shipped model does nothing and does not throw; the checks after it show that the
    // file remains.
    store.deleteModel(base_);
    EXPECT_TRUE(fs::exists(shipped("base")));
    EXPECT_TRUE(store.isInstalled(base_));
}

TEST_F(WhisperModelStoreTest, WithoutAnInstalledDataFolderNothingIsShipped) {
    // The file exists on disk, but this store is not told of the folder, so it must not count.
    writeFile(shipped("base"), "shipped model");
    auto store = makeStore(false);
    EXPECT_FALSE(store.isBuiltIn(base_));
    EXPECT_FALSE(store.isInstalled(base_));
}

TEST_F(WhisperModelStoreTest, PrefersTheDownloadedFileToTheShippedOne) {
    writeFile(shipped("base"), "shipped model");
    writeFile(downloaded("base"), "downloaded model");
    auto store = makeStore();
    EXPECT_EQ(store.localURL(base_), downloaded("base"));
    // isBuiltIn asks only whether a shipped copy exists, whichever file localURL prefers.
    EXPECT_TRUE(store.isBuiltIn(base_));
}

TEST_F(WhisperModelStoreTest, AnEmptyDownloadedFileIsNotInstalled) {
    writeFile(downloaded("base"), "");
    auto store = makeStore();
    EXPECT_FALSE(store.isInstalled(base_));
    EXPECT_EQ(store.localURL(base_), downloaded("base"));
    // The same store gives a new answer once the file has content, so the earlier false must not
    // be cached. A single byte is enough to count as installed here.
    writeFile(downloaded("base"), "x");
    EXPECT_TRUE(store.isInstalled(base_));
}

TEST_F(WhisperModelStoreTest, ListsOnlyModelFilesOfTheModelsFolder) {
    auto store = makeStore();
    EXPECT_THAT(store.installedFilenames(), IsEmpty());
    EXPECT_TRUE(fs::is_directory(store.modelsDir()));  // listing creates the folder

    writeFile(downloaded("base"), "model");
    // The listing goes by name alone: this empty file appears in it although isInstalled rejects
    // empty files.
    writeFile(downloaded("tiny.en"), "");
    writeFile(dataFolder() / "models" / "ggml-base.bin.part-Ab12Cd", "half a download");
    writeFile(dataFolder() / "models" / "ggml-base.binx", "model");
    writeFile(dataFolder() / "models" / "notes.txt", "text");
    writeFile(shipped("small"), "shipped model");
    // The unfinished download, the longer extension and the text file are left out, as is the
    // shipped model in its other folder. ElementsAre also fixes the order, base before tiny.en.
    EXPECT_THAT(store.installedFilenames(),
                ElementsAre(QStringLiteral("ggml-base.bin"), QStringLiteral("ggml-tiny.en.bin")));
}

TEST_F(WhisperModelStoreTest, DeletesTheDownloadedFileAndToleratesAMissingOne) {
    writeFile(downloaded("base"), "model");
    auto store = makeStore();
    store.deleteModel(base_);
    EXPECT_FALSE(fs::exists(downloaded("base")));
    EXPECT_FALSE(store.isInstalled(base_));
    EXPECT_NO_THROW(store.deleteModel(base_));
}

TEST_F(WhisperModelStoreTest, ReportsAFileThatCannotBeDeleted) {
    // A folder in the model file's place cannot be removed as a file.
    fs::create_directories(downloaded("base"));
    // The folder needs content: std::filesystem's remove deletes an empty directory just as it
    // does a file, and nothing would be thrown.
    writeFile(downloaded("base") / "inside", "x");
    auto store = makeStore();
    EXPECT_THROW(store.deleteModel(base_), fs::filesystem_error);
}

TEST_F(WhisperModelStoreTest, ADownloadThatCannotBeStoredFailsBeforeAnyRequest) {
    // A file where the models folder should be: the folder cannot be made, and nothing can be stored.
    writeFile(dataFolder() / "models", "not a folder");
    auto store = makeStore();
    // The listing hides the folder problem behind an empty result, while the download below lets
    // it out.
    EXPECT_THAT(store.installedFilenames(), IsEmpty());
    // A filesystem_error, not a store error about the transfer, shows that the failure comes from
    // preparing the folder.
    EXPECT_THROW(testing::runTask(store.download(base_, {})), fs::filesystem_error);
    EXPECT_FALSE(store.isInstalled(base_));
}

}  // namespace
}  // namespace pelm
