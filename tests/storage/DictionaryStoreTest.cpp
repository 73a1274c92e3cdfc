#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include "storage/DictionaryStore.h"
#include "storage/StorageFixture.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using ::testing::ElementsAre;
using testing::runTask;

class DictionaryStoreTest : public testing::StorageFixture {
protected:
    QStringList all() { return runTask(store.all()); }
    void add(const QString& term) { runTask(store.add(term)); }
    void remove(const QString& term) { runTask(store.remove(term)); }
    std::filesystem::path vocabularyFile() const { return file("dictionary.json"); }
    nlohmann::json onDisk() const { return nlohmann::json::parse(read(vocabularyFile())); }

    DictionaryStore store{location(), "dictionary.json"};
};

TEST_F(DictionaryStoreTest, StoresTheTrimmedTermOnceAndKeepsTheOrderOfAdditions) {
    add(QStringLiteral("  Pelm \n"));
    add(QStringLiteral("Pelm"));
    add(QStringLiteral("\u00A0\u2003gRPC\u2028\t"));  // no-break space, em space, line separator, tab
    add(QStringLiteral("pelm"));                      // letter case makes another term
    add(QStringLiteral("New  York"));                 // inner blanks stay

    EXPECT_THAT(all(), ElementsAre("Pelm", "gRPC", "pelm", "New  York"));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"(["Pelm","gRPC","pelm","New  York"])"));
    EXPECT_THAT(read(vocabularyFile()), ::testing::HasSubstr("\n  \"Pelm\",\n")) << "written pretty-printed";
}

TEST_F(DictionaryStoreTest, ComposedAndDecomposedLettersAreTheSameTerm) {
    add(QStringLiteral("Caf\u00E9"));   // é as one code point
    add(QStringLiteral("Cafe\u0301"));  // e + combining acute accent
    EXPECT_THAT(all(), ElementsAre(QStringLiteral("Caf\u00E9")));
    remove(QStringLiteral("Cafe\u0301"));
    EXPECT_TRUE(all().isEmpty());
}

TEST_F(DictionaryStoreTest, AnAdditionThatChangesNothingWritesNothing) {
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\n\t\u00A0")}) {
        add(blank);
    }
    EXPECT_FALSE(std::filesystem::exists(vocabularyFile()));

    add(QStringLiteral("Pelm"));
    write(vocabularyFile(), R"(["Pelm", "written by hand"])");  // unseen: the store has loaded already
    add(QStringLiteral("Pelm"));
    EXPECT_EQ(read(vocabularyFile()), R"(["Pelm", "written by hand"])")
        << "a duplicate must not rewrite the file";
}

TEST_F(DictionaryStoreTest, RemovalTakesEveryEqualEntryAsGivenAndAlwaysWrites) {
    write(vocabularyFile(), R"(["twice", " spaced", "once", "twice", "", "twice "])");
    remove(QStringLiteral("twice"));
    EXPECT_THAT(all(), ElementsAre(" spaced", "once", "", "twice "));

    remove(QStringLiteral("spaced"));  // not trimmed: the stored " spaced" stays
    EXPECT_THAT(all(), ElementsAre(" spaced", "once", "", "twice "));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"([" spaced", "once", "", "twice "])"));
}

TEST_F(DictionaryStoreTest, RemovingAnUnknownTermCreatesTheFileWithTheUnchangedList) {
    remove(QStringLiteral("nothing"));
    EXPECT_EQ(onDisk(), nlohmann::json::array());
}

TEST_F(DictionaryStoreTest, AFileThatIsNotAnArrayOfStringsStartsEmptyAndIsKeptAside) {
    write(vocabularyFile(), R"(["fine", 1])");
    EXPECT_TRUE(all().isEmpty());
    add(QStringLiteral("fresh"));
    EXPECT_EQ(onDisk(), nlohmann::json::parse(R"(["fresh"])"));
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(read(file(keptAside().front())), R"(["fine", 1])");
}

TEST_F(DictionaryStoreTest, AdditionsIssuedTogetherAreAllKeptInOrder) {
    std::vector<QCoro::Task<>> pending;
    for (int i = 0; i < 20; ++i) {
        pending.push_back(store.add(QStringLiteral("term %1").arg(i)));
    }
    for (auto& task : pending) {
        runTask(std::move(task));
    }
    const auto terms = all();
    ASSERT_EQ(terms.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(terms[i], QStringLiteral("term %1").arg(i));
    }
    EXPECT_EQ(onDisk().size(), 20u);
}

}  // namespace
}  // namespace pelm
