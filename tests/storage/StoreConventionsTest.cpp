// What every JSON store does with its file, checked once for each store through a small adapter.

#include <fstream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/BindingStore.h"
#include "storage/DictionaryStore.h"
#include "storage/EngineSettingsStore.h"
#include "storage/HistoryStore.h"
#include "storage/StorageFixture.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using testing::runTask;

// The adapters share one set of static members, and the typed tests use these instead of each
// store's own calls. `changed` must differ from `defaults`, or a test could not tell a value read
// from the file from a fallback. `read` and `write` go through runTask, so the next line of a test
// sees the finished result.
struct Bindings {
    using Store = BindingStore;
    using Value = StoredBindings;
    static constexpr const char* filename = "bindings.json";
    static constexpr const char* category = "com.pelm.mac.BindingStore";
    static Value defaults() { return StoredBindings::defaults(); }
    // In field order: push-to-talk key code and hold, combo mask and key code, hands-free timeout,
    // wand mask and key code.
    static Value changed() { return {10, 0, 0x100000, 49, 500, 0x80000, 8}; }
    // Uses the same encoder that the tests of the format check, so files can be compared byte for
    // byte.
    static std::string fileHolding(const Value& v) { return encodeStoredBindings(v).toStdString(); }
    static Value read(Store& store) { return runTask(store.current()); }
    static void write(Store& store, const Value& v) { runTask(store.save(v)); }
};

struct Engine {
    using Store = EngineSettingsStore;
    using Value = StoredEngineSettings;
    static constexpr const char* filename = "engine.json";
    static constexpr const char* category = "com.pelm.mac.EngineSettingsStore";
    static Value defaults() { return StoredEngineSettings::defaults(); }
    static Value changed() {
        // Starts from the member defaults and sets three fields; the others have to survive the
        // round trip unchanged.
        Value v;
        v.mode = EngineMode::byok;
        v.byokLLMProvider = BYOKLLMProvider::openrouter;
        v.byokLLMModel = QStringLiteral("openai/gpt-4o");
        return v;
    }
    static std::string fileHolding(const Value& v) { return encodeStoredEngineSettings(v).toStdString(); }
    static Value read(Store& store) { return runTask(store.current()); }
    static void write(Store& store, const Value& v) { runTask(store.save(v)); }
};

struct Vocabulary {
    using Store = DictionaryStore;
    using Value = QStringList;
    static constexpr const char* filename = "dictionary.json";
    static constexpr const char* category = "com.pelm.mac.DictionaryStore";
    static Value defaults() { return {}; }
    // Exactly one word, because `write` below adds the first element and would drop the rest. For
    // the same reason `write` must not be given the empty default, where front() is undefined.
    static Value changed() { return {QStringLiteral("Kubernetes")}; }
    static std::string fileHolding(const Value& v) { return encodeVocabulary(v).toStdString(); }
    static Value read(Store& store) { return runTask(store.all()); }
    // The vocabulary's only writes are edits; one addition turns the default (empty) list into `changed`.
    static void write(Store& store, const Value& v) { runTask(store.add(v.front())); }
};

// The history under the limits the application gives it; a store with a recording-free entry.
struct History {
    // Fixes the limits in the constructor, so that this store can be built from a location and a
    // file name like the others, which makeStore relies on.
    struct Store : HistoryStore {
        Store(const StorageLocation& location, std::string_view filename)
            : HistoryStore(location, filename,
                           {1000, AudioRetentionBudget::maxTotalBytes, AudioRetentionBudget::maxRecordings}) {
        }
    };
    using Value = QList<HistoryEntry>;
    static constexpr const char* filename = "history.json";
    static constexpr const char* category = "com.pelm.mac.HistoryStore";
    static Value defaults() { return {}; }
    static Value changed() {
        // A fixed time on a whole hour: there is no fraction of a second to lose in the file, and
        // the encoded bytes are the same on each run.
        const auto createdAt =
            std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{9};
        return {{QUuid::fromString(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")),
                 QStringLiteral("Hello"), createdAt, QStringLiteral("ptt"), QStringLiteral("Notes"),
                 std::nullopt, std::nullopt}};
    }
    static std::string fileHolding(const Value& v) { return encodeHistory(v).toStdString(); }
    static Value read(Store& store) { return runTask(store.all()); }
    // The history's only writes are additions; one turns the default (empty) list into `changed`.
    static void write(Store& store, const Value& v) { runTask(store.add(v.front())); }
};

// Binds one adapter to the private folder of the test. Its base depends on the template parameter,
// so the tests reach its members through `this->`.
template <typename Adapter>
class StoreConventions : public testing::StorageFixture {
protected:
    using Store = typename Adapter::Store;
    std::filesystem::path storeFile() const { return file(Adapter::filename); }
    // The store is returned as a temporary and built directly in the caller's variable, so it need
    // not be movable or copyable.
    Store makeStore() const { return Store(location(), Adapter::filename); }
};

using StoreAdapters = ::testing::Types<Bindings, Engine, Vocabulary, History>;
// Each test below runs once per adapter, four times in all, with TypeParam standing for the
// adapter.
TYPED_TEST_SUITE(StoreConventions, StoreAdapters);

TYPED_TEST(StoreConventions, AMissingFileGivesTheDefaultsAndReadingCreatesNoFile) {
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    // Checked after the read, so it covers both opening the store and reading from it.
    EXPECT_FALSE(std::filesystem::exists(this->storeFile()));
}

TYPED_TEST(StoreConventions, AWrittenValueIsReadBackByTheNextProcess) {
    {
        // The inner scope ends the first store before the second is made, so the value can only
        // arrive through the file.
        auto store = this->makeStore();
        TypeParam::write(store, TypeParam::changed());
    }
    auto reopened = this->makeStore();
    EXPECT_EQ(TypeParam::read(reopened), TypeParam::changed());
}

TYPED_TEST(StoreConventions, AnUnreadableFileGivesTheDefaultsAndIsKeptAsideBeforeTheFirstWrite) {
    const std::string garbage = "{ this is not json";
    this->write(this->storeFile(), garbage);

    testing::LogCapture reading;
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    // Reading only reports the bad file. It is moved aside at the first write, when its content
    // would otherwise be lost.
    EXPECT_EQ(this->read(this->storeFile()), garbage) << "reading must not touch the bad file";
    EXPECT_TRUE(this->keptAside().empty());
    EXPECT_TRUE(reading.contains(TypeParam::category, "cannot be used"));

    // A second capture, started after the read, ties the message about the kept file to the write.
    testing::LogCapture log;
    TypeParam::write(store, TypeParam::changed());
    const auto aside = this->keptAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside.front(), ::testing::StartsWith(std::string(TypeParam::filename) + ".corrupt-"));
    EXPECT_EQ(this->read(this->file(aside.front())), garbage);
    EXPECT_EQ(this->read(this->storeFile()), TypeParam::fileHolding(TypeParam::changed()));
    EXPECT_TRUE(log.contains(TypeParam::category, "could not be read"));

    // Only the file that was found bad is kept aside, once.
    TypeParam::write(store, TypeParam::changed());
    // For the vocabulary and the history the second write adds the same item again, so only the
    // number of kept files is checked here.
    EXPECT_EQ(this->keptAside().size(), 1u);
}

TYPED_TEST(StoreConventions, AFolderInTheFilesPlaceIsKeptAsideToo) {
    std::filesystem::create_directory(this->storeFile());
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    TypeParam::write(store, TypeParam::changed());
    // keptAside goes by name alone, so a folder that was moved counts like a file.
    EXPECT_EQ(this->keptAside().size(), 1u);
    EXPECT_EQ(this->read(this->storeFile()), TypeParam::fileHolding(TypeParam::changed()));
}

TYPED_TEST(StoreConventions, TheFileIsReadOnceChangesFromOutsideAreNotSeen) {
    // The file starts with the changed value, so a later fall back to the defaults would be
    // noticed.
    this->write(this->storeFile(), TypeParam::fileHolding(TypeParam::changed()));
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());

    std::filesystem::remove(this->storeFile());
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());
    // Valid JSON that does not hold the changed value. Together with the removal above, it covers
    // a file that vanishes and one that is replaced.
    this->write(this->storeFile(), "[]");
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());
}

TYPED_TEST(StoreConventions, AFailedWriteIsLoggedAndTheNewContentStaysInMemory) {
    this->makeDataFolderUnwritable();
    // makeStore would use the working folder, so the store is built by hand.
    // makeDataFolderUnwritable has to run first, because brokenLocation() dereferences an optional
    // that it fills.
    typename TypeParam::Store store(this->brokenLocation(), TypeParam::filename);
    testing::LogCapture log;

    TypeParam::write(store, TypeParam::changed());

    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());
    EXPECT_TRUE(log.contains(TypeParam::category, "could not write"));
}

TYPED_TEST(StoreConventions, WritesAreWholeFilesWithNoTemporaryLeftBehind) {
    auto store = this->makeStore();
    TypeParam::write(store, TypeParam::changed());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(this->root())) {
        names.push_back(entry.path().filename().string());
    }
    // The folder starts empty and ElementsAre allows no extra entry, so this rules out a leftover
    // temporary and a needlessly kept file alike.
    EXPECT_THAT(names, ::testing::ElementsAre(TypeParam::filename));
}

// ---- something other than a plain file in the store file's place

// Frees a worker stuck opening a pipe that nobody writes to, so that a failing test ends.
class PipeWriterAtExit {
public:
    explicit PipeWriterAtExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~PipeWriterAtExit() {
        // With O_NONBLOCK, opening a pipe for writing fails at once if nobody is reading, so this
        // cannot hang itself. If a reader is stuck, the open succeeds and releases it, and the
        // close gives it end of file. Without O_CREAT or O_TRUNC, a plain file at the path keeps
        // its content and a missing one is not created.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }

private:
    std::filesystem::path path_;
};

// `make` plants the obstacle at the store file's path, which must be free when it is called.
struct NotAPlainFile {
    const char* what;
    void (*make)(const std::filesystem::path& storeFile);
};

const NotAPlainFile kNotPlainFiles[] = {
    {"a pipe",
     [](const std::filesystem::path& path) {
         // Opening a pipe for reading blocks until somebody opens it for writing, so a store that
         // just opened its file would hang here.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
     }},
    {"a link to an endless device",
     [](const std::filesystem::path& path) {
         // Reading this device gives zeros without end, so a read up to end of file would never
         // finish.
         std::filesystem::create_symlink("/dev/zero", path);
     }},
    {"a file far larger than any store",
     [](const std::filesystem::path& path) {
         std::ofstream(path) << "[]";
         // One byte above the limit, the smallest size to be refused. The file is extended with
         // zeros after its two real characters.
         std::filesystem::resize_file(path, StoreFile::maxSize + 1);
     }},
};

TYPED_TEST(StoreConventions, SomethingOtherThanAPlainFileIsNeverOpenedAndIsKeptAside) {
    for (const auto& [what, make] : kNotPlainFiles) {
        SCOPED_TRACE(what);
        // All cases share one test and so one folder, which is emptied for each of them.
        // remove_all deletes a link itself, not the device it points to.
        std::filesystem::remove_all(this->root());
        std::filesystem::create_directory(this->root());
        make(this->storeFile());
        // Taken without following links: pipe, link or regular file. The comparison below then
        // shows that the object itself was moved, not a copy or a link's target.
        const auto original = std::filesystem::symlink_status(this->storeFile()).type();

        auto store = this->makeStore();
        // Declared after the store and therefore destroyed before it, so a stuck worker is freed
        // before the store goes away.
        const PipeWriterAtExit release(this->storeFile());
        EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
        TypeParam::write(store, TypeParam::changed());

        const auto aside = this->keptAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(std::filesystem::symlink_status(this->file(aside.front())).type(), original);
        EXPECT_EQ(this->read(this->storeFile()), TypeParam::fileHolding(TypeParam::changed()));
    }
}

TYPED_TEST(StoreConventions, ALinkToAPlainFileIsFollowedForReadingAndWriting) {
    const auto elsewhere = this->root() / "synced" / TypeParam::filename;
    std::filesystem::create_directory(elsewhere.parent_path());
    // Valid content, so the link is judged by what it points to and gives no reason to be kept
    // aside.
    this->write(elsewhere, TypeParam::fileHolding(TypeParam::defaults()));
    std::filesystem::create_symlink(elsewhere, this->storeFile());

    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    TypeParam::write(store, TypeParam::changed());

    // Renaming a new file over the link's own path would turn the link into a plain file and leave
    // the target stale. The link has to remain, with the new bytes in its target.
    EXPECT_TRUE(std::filesystem::is_symlink(this->storeFile()));
    EXPECT_EQ(this->read(elsewhere), TypeParam::fileHolding(TypeParam::changed()));
    EXPECT_TRUE(this->keptAside().empty());
}

// ---- the mode of the file and the leftovers of an interrupted write

TYPED_TEST(StoreConventions, TheFileIsPrivateToTheUserWhateverTheUmaskOrTheOldFilesMode) {
    namespace fs = std::filesystem;
    // Under this mask a file created with the usual 0666 ends up as 0644, so 0600 can only come
    // from the store. The mask is process-wide; the checks below are EXPECTs, which do not return
    // early, so it is put back at the end.
    const mode_t savedMask = ::umask(022);
    {
        auto store = this->makeStore();
        TypeParam::write(store, TypeParam::changed());
        EXPECT_EQ(fs::status(this->storeFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << "a new file";
    }
    this->write(this->storeFile(), TypeParam::fileHolding(TypeParam::defaults()));
    // Rewriting an existing file keeps its old mode, so 0604 is set explicitly. The next write has
    // to drop the read right of others instead of carrying it over.
    fs::permissions(this->storeFile(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    {
        auto store = this->makeStore();
        TypeParam::write(store, TypeParam::changed());
        EXPECT_EQ(fs::status(this->storeFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << "a file others could read";
    }
    ::umask(savedMask);
}

TYPED_TEST(StoreConventions, TemporariesOfAnInterruptedWriteAreRemovedWhenTheStoreLoads) {
    const std::string name = TypeParam::filename;
    // The full pattern for a leftover: a dot, the store's file name, ".tmp-" and sixteen lowercase
    // hexadecimal digits.
    const std::string ours = "." + name + ".tmp-0123456789abcdef";
    const std::vector<std::string> notOurs = {
        "." + name + ".tmp-0123456789abcdeF",  // not our digits
        "." + name + ".tmp-0123456789abcde",   // one digit short
        "." + name + ".tmp-0123456789abcdef0", name + ".backup",
        name + ".tmp-0123456789abcdef",      // not hidden
        ".other.json.tmp-0123456789abcdef",  // another store's
    };
    this->write(this->file(ours), "half a write");
    for (const auto& other : notOurs) {
        this->write(this->file(other), "someone's");
    }
    // This name and the next two match the pattern completely, so here it is the kind of entry or
    // its owner that decides, not the name.
    const std::string linked = "." + name + ".tmp-aaaaaaaaaaaaaaaa";
    std::filesystem::create_symlink(this->file(notOurs.front()), this->file(linked));
    const std::string folder = "." + name + ".tmp-bbbbbbbbbbbbbbbb";
    std::filesystem::create_directory(this->file(folder));
    const std::string foreign = "." + name + ".tmp-cccccccccccccccc";
    this->write(this->file(foreign), "another user's");
    // Without root the file keeps the current user as its owner, so it is an ordinary leftover and
    // has to go. That is why its expected existence equals canChown at the end.
    const bool canChown = ::geteuid() == 0 && ::chown(this->file(foreign).c_str(), 65534, 65534) == 0;
    this->write(this->storeFile(), TypeParam::fileHolding(TypeParam::changed()));

    auto store = this->makeStore();
    // The leftovers are looked at only after this read, by which time the store must have loaded,
    // and the clean-up must not disturb the value in the real file.
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());

    EXPECT_FALSE(std::filesystem::exists(this->file(ours)));
    for (const auto& other : notOurs) {
        EXPECT_EQ(this->read(this->file(other)), "someone's") << other;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(this->file(linked)));
    EXPECT_TRUE(std::filesystem::is_directory(this->file(folder)));
    EXPECT_EQ(std::filesystem::exists(this->file(foreign)), canChown) << "another user's file stays";
}

}  // namespace
}  // namespace pelm
