/*
 * Checks the bindings record as text and in its store. Decoding gives a whole record or nothing,
 * except that missing or null wand keys take their defaults. The store tests work in a private
 * folder and compare what the store answers with what the file holds after saves, a reset and
 * writes that fail.
 */
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include "storage/BindingStore.h"
#include "storage/StorageFixture.h"
#include "storage/StoredBindings.h"
#include "support/EventLoop.h"

namespace pelm {
namespace {

using testing::runTask;

// The members without their braces, so that a case can append optional keys before object() closes
// the text.
constexpr const char* kFiveRequired =
    R"("pttKeycode":54,"pttMinHoldMs":0,"comboModifiers":1179648,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1200)";

std::string object(const std::string& members) {
    return "{" + members + "}";
}

struct DecodeCase {
    const char* name;
    std::string json;
    // Empty when the text must be refused as a whole; there is no partly filled record.
    std::optional<StoredBindings> expected;
};

TEST(StoredBindingsDecoding, ReadsWholeRecordsOrNothing) {
    // The last two values, 262144 and 37, are not in the text; they are the wand defaults that
    // decoding fills in.
    const StoredBindings five{54, 0, 1179648, 9, 1200, 262144, 37};
    // Neighbouring cases mark the limits. A key code of 65535 passes and 70000 fails; 61.0 counts
    // as whole and 150.5 does not. A hold may be negative, as -5 shows, but a key code or a mask
    // may not. The mask takes the full unsigned 64-bit range.
    const DecodeCase cases[] = {
        {"all seven keys", object(std::string(kFiveRequired) + R"(,"wandModifiers":524288,"wandKeycode":8)"),
         StoredBindings{54, 0, 1179648, 9, 1200, 524288, 8}},
        {"only the five required keys: the wand defaults", object(kFiveRequired), five},
        {"null wand keys take their defaults",
         object(std::string(kFiveRequired) + R"(,"wandModifiers":null,"wandKeycode":null)"), five},
        {"a stored wand mask without its key keeps the mask",
         object(std::string(kFiveRequired) + R"(,"wandModifiers":1048576)"),
         StoredBindings{54, 0, 1179648, 9, 1200, 1048576, 37}},
        {"whole numbers written with a fraction part",
         object(
             R"("pttKeycode":61.0,"pttMinHoldMs":150,"comboModifiers":786432,"comboKeycode":2,"handsFreeSilenceTimeoutMs":3000)"),
         StoredBindings::defaults()},
        {"unknown keys are ignored", object(std::string(kFiveRequired) + R"(,"theme":"dark")"), five},
        {"the largest key code and mask",
         object(
             R"("pttKeycode":65535,"pttMinHoldMs":-5,"comboModifiers":18446744073709551615,"comboKeycode":0,"handsFreeSilenceTimeoutMs":0)"),
         StoredBindings{65535, -5, 18446744073709551615ull, 0, 0, 262144, 37}},
        {"a missing required key",
         object(
             R"("pttKeycode":54,"pttMinHoldMs":0,"comboModifiers":1179648,"handsFreeSilenceTimeoutMs":1200,"wandKeycode":8)"),
         std::nullopt},
        {"a null required key",
         object(
             R"("pttKeycode":null,"pttMinHoldMs":0,"comboModifiers":1179648,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1200)"),
         std::nullopt},
        {"a key code above 65535",
         object(
             R"("pttKeycode":70000,"pttMinHoldMs":0,"comboModifiers":1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a negative key code",
         object(
             R"("pttKeycode":-1,"pttMinHoldMs":0,"comboModifiers":1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a negative mask",
         object(
             R"("pttKeycode":1,"pttMinHoldMs":0,"comboModifiers":-1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a hold written as text",
         object(
             R"("pttKeycode":1,"pttMinHoldMs":"150","comboModifiers":1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a fraction",
         object(
             R"("pttKeycode":1,"pttMinHoldMs":150.5,"comboModifiers":1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a boolean for a number",
         object(
             R"("pttKeycode":true,"pttMinHoldMs":150,"comboModifiers":1,"comboKeycode":9,"handsFreeSilenceTimeoutMs":1)"),
         std::nullopt},
        {"a bad optional key spoils the record too",
         object(std::string(kFiveRequired) + R"(,"wandKeycode":"L")"), std::nullopt},
        {"an array instead of an object", "[54, 0]", std::nullopt},
        {"not JSON at all", "pttKeycode=54", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // A failed case is reported by its name and the loop goes on, so one run shows all the
        // cases that fail.
        EXPECT_EQ(decodeStoredBindings(QByteArray::fromStdString(c.json)), c.expected) << c.name;
    }
}

TEST(StoredBindingsEncoding, WritesAllSevenKeysCompactly) {
    const QByteArray bytes = encodeStoredBindings(StoredBindings::defaults());
    // Looked for in the raw bytes, because the parsed comparison below ignores white space and the
    // order of keys.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains(' '));
    EXPECT_EQ(
        nlohmann::json::parse(bytes.toStdString()),
        nlohmann::json::parse(R"({"pttKeycode":61,"pttMinHoldMs":150,"comboModifiers":786432,"comboKeycode":2,
                                        "handsFreeSilenceTimeoutMs":3000,"wandModifiers":262144,"wandKeycode":37})"));
}

class BindingStoreTest : public testing::StorageFixture {};

TEST_F(BindingStoreTest, ASaveBeforeAnyReadNeverReadsTheOldFile) {
    // The old file is valid and differs from `mine` in all seven fields, so a store that loaded it
    // after the save would be noticed.
    write(file("bindings.json"), encodeStoredBindings({1, 2, 3, 4, 5, 6, 7}).toStdString());
    const StoredBindings mine{54, 0, 0x140000, 9, 800, 0x40000, 37};
    BindingStore store(location(), "bindings.json");
    runTask(store.save(mine));
    EXPECT_EQ(runTask(store.current()), mine);
    EXPECT_EQ(decodeStoredBindings(QByteArray::fromStdString(read(file("bindings.json")))), mine);
}

TEST_F(BindingStoreTest, ResetWritesTheDefaultsAndHoldsThemEvenWhenTheWriteFails) {
    BindingStore store(location(), "bindings.json");
    // Puts something other than the defaults into the file first, so that the reset has a visible
    // effect.
    runTask(store.save({54, 0, 0x140000, 9, 800, 0x40000, 37}));
    runTask(store.resetToDefault());
    EXPECT_EQ(runTask(store.current()), StoredBindings::defaults());
    EXPECT_EQ(read(file("bindings.json")), encodeStoredBindings(StoredBindings::defaults()).toStdString());

    // Only stores built from brokenLocation() are affected; the first store keeps its working
    // folder.
    makeDataFolderUnwritable();
    BindingStore broken(brokenLocation(), "bindings.json");
    // This write fails, but the value stays in memory, which gives the reset something to replace.
    runTask(broken.save({54, 0, 0x140000, 9, 800, 0x40000, 37}));
    runTask(broken.resetToDefault());
    EXPECT_EQ(runTask(broken.current()), StoredBindings::defaults());
}

TEST_F(BindingStoreTest, ExtraKeysAreNotWrittenBack) {
    write(file("bindings.json"), object(std::string(kFiveRequired) + R"(,"legacy":true)"));
    BindingStore store(location(), "bindings.json");
    auto bindings = runTask(store.current());
    // The text already has 0 here, so the saved record equals the one that was read. The file must
    // be rewritten all the same, or the extra key would still be there.
    bindings.pttMinHoldMs = 0;
    runTask(store.save(bindings));
    EXPECT_FALSE(nlohmann::json::parse(read(file("bindings.json"))).contains("legacy"));
}

}  // namespace
}  // namespace pelm
