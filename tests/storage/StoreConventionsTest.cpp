// What every JSON store does with its file, checked once for each store through a small adapter.

#include <gmock/gmock.h>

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

struct Bindings {
    using Store = BindingStore;
    using Value = StoredBindings;
    static constexpr const char* filename = "bindings.json";
    static constexpr const char* category = "com.pelm.mac.BindingStore";
    static Value defaults() { return StoredBindings::defaults(); }
    static Value changed() { return {10, 0, 0x100000, 49, 500, 0x80000, 8}; }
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
    static Value changed() { return {QStringLiteral("Kubernetes")}; }
    static std::string fileHolding(const Value& v) { return encodeVocabulary(v).toStdString(); }
    static Value read(Store& store) { return runTask(store.all()); }
    // The vocabulary's only writes are edits; one addition turns the default (empty) list into `changed`.
    static void write(Store& store, const Value& v) { runTask(store.add(v.front())); }
};

// The history under the limits the application gives it; a store with a recording-free entry.
struct History {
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

template <typename Adapter>
class StoreConventions : public testing::StorageFixture {
protected:
    using Store = typename Adapter::Store;
    std::filesystem::path storeFile() const { return file(Adapter::filename); }
    Store makeStore() const { return Store(location(), Adapter::filename); }
};

using StoreAdapters = ::testing::Types<Bindings, Engine, Vocabulary, History>;
TYPED_TEST_SUITE(StoreConventions, StoreAdapters);

TYPED_TEST(StoreConventions, AMissingFileGivesTheDefaultsAndReadingCreatesNoFile) {
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    EXPECT_FALSE(std::filesystem::exists(this->storeFile()));
}

TYPED_TEST(StoreConventions, AWrittenValueIsReadBackByTheNextProcess) {
    {
        auto store = this->makeStore();
        TypeParam::write(store, TypeParam::changed());
    }
    auto reopened = this->makeStore();
    EXPECT_EQ(TypeParam::read(reopened), TypeParam::changed());
}

TYPED_TEST(StoreConventions, AnUnreadableFileGivesTheDefaultsAndIsKeptAsideBeforeTheFirstWrite) {
    const std::string garbage = "{ this is not json";
    this->write(this->storeFile(), garbage);

    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    EXPECT_EQ(this->read(this->storeFile()), garbage) << "reading must not touch the bad file";
    EXPECT_TRUE(this->keptAside().empty());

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
    EXPECT_EQ(this->keptAside().size(), 1u);
}

TYPED_TEST(StoreConventions, AFolderInTheFilesPlaceIsKeptAsideToo) {
    std::filesystem::create_directory(this->storeFile());
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::defaults());
    TypeParam::write(store, TypeParam::changed());
    EXPECT_EQ(this->keptAside().size(), 1u);
    EXPECT_EQ(this->read(this->storeFile()), TypeParam::fileHolding(TypeParam::changed()));
}

TYPED_TEST(StoreConventions, TheFileIsReadOnceChangesFromOutsideAreNotSeen) {
    this->write(this->storeFile(), TypeParam::fileHolding(TypeParam::changed()));
    auto store = this->makeStore();
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());

    std::filesystem::remove(this->storeFile());
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());
    this->write(this->storeFile(), "[]");
    EXPECT_EQ(TypeParam::read(store), TypeParam::changed());
}

TYPED_TEST(StoreConventions, AFailedWriteIsLoggedAndTheNewContentStaysInMemory) {
    this->makeDataFolderUnwritable();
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
    EXPECT_THAT(names, ::testing::ElementsAre(TypeParam::filename));
}

}  // namespace
}  // namespace pelm
