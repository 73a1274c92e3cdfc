// The history with small limits (3 entries, 100 bytes, 2 recordings): a recording of n samples takes
// 44 + 2n bytes, so two of 50 bytes fill the byte budget exactly.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "storage/HistoryStore.h"
#include "storage/StorageFixture.h"
#include "storage/WAVEncoder.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::runTask;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Time = HistoryTime;

constexpr HistoryLimits kSmall{.capacity = 3, .maxAudioBytes = 100, .maxAudioCount = 2};

// 09:00:00 UTC on 16 December 2026, plus `seconds`.
Time at(int seconds) {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 16} + 9h + seconds * 1s;
}

QUuid idOf(int number) {
    return QUuid::fromString(
        QStringLiteral("abcdef00-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0')));
}

HistoryEntry entry(int number, Time createdAt = at(0)) {
    return {idOf(number), QStringLiteral("dictation %1").arg(number),
            createdAt,    QStringLiteral("ptt"),
            std::nullopt, std::nullopt,
            std::nullopt};
}

std::vector<float> samplesTaking(int bytes) {
    return std::vector<float>(static_cast<std::size_t>((bytes - 44) / 2), 0.25f);
}

std::string recordingName(int number) {
    return historyIdText(idOf(number)).toStdString() + ".wav";
}

class HistoryStoreTest : public testing::StorageFixture {
protected:
    std::unique_ptr<HistoryStore> open(HistoryLimits limits = kSmall) const {
        return std::make_unique<HistoryStore>(location(), "history.json", limits);
    }
    // A new store object over the same folder, as the next launch makes it.
    void relaunch(HistoryLimits limits = kSmall) {
        store.reset();
        store = open(limits);
    }

    QList<HistoryEntry> all() { return runTask(store->all()); }
    void add(const HistoryEntry& entry, std::vector<float> samples = {}) {
        runTask(store->add(entry, std::move(samples)));
    }

    fs::path historyFile() const { return file("history.json"); }
    fs::path audioDir() const { return file("audio"); }
    fs::path recording(int number) const { return audioDir() / recordingName(number); }

    // The numbers of the entries, in list order.
    std::vector<int> numbers() {
        std::vector<int> result;
        for (const auto& entry : all()) {
            result.push_back(static_cast<int>(entry.id.toString(QUuid::WithoutBraces).right(12).toInt()));
        }
        return result;
    }
    // The numbers of the entries that keep a recording, in list order.
    std::vector<int> withRecording() {
        std::vector<int> result;
        const auto entries = all();
        const auto order = numbers();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].audioFilename) {
                EXPECT_EQ(*entries[i].audioFilename, recordingFilename(entries[i].id));
                result.push_back(order[static_cast<std::size_t>(i)]);
            }
        }
        return result;
    }
    std::vector<std::string> audioFiles() const {
        std::vector<std::string> names;
        if (fs::is_directory(fs::symlink_status(audioDir()))) {
            for (const auto& item : fs::directory_iterator(audioDir())) {
                names.push_back(item.path().filename().string());
            }
        }
        return names;
    }
    QList<HistoryEntry> onDisk() const {
        const auto entries = decodeHistory(QByteArray::fromStdString(read(historyFile())));
        EXPECT_TRUE(entries.has_value());
        return entries.value_or(QList<HistoryEntry>());
    }

    std::unique_ptr<HistoryStore> store = open();
};

// ---- the file

TEST_F(HistoryStoreTest, TheFileHasSortedKeysUpperCaseIdsWholeSecondsAndNoEmptyOptionals) {
    HistoryEntry first = entry(1, at(3) + 250ms);
    first.text = QStringLiteral("Hello \"world\"\nsecond line");
    first.appName = QStringLiteral("Notes");
    first.injectStrategy = QStringLiteral("paste");
    HistoryEntry second = entry(2, at(64));
    second.text = QStringLiteral("Grüße");
    second.source = QStringLiteral("wand");
    second.audioFilename = QStringLiteral("chosen-by-the-caller.wav");
    add(first, samplesTaking(50));
    add(second);

    EXPECT_EQ(read(historyFile()), R"([
  {
    "createdAt": "2026-12-16T09:01:04Z",
    "id": "ABCDEF00-0000-4000-8000-000000000002",
    "source": "wand",
    "text": "Grüße"
  },
  {
    "appName": "Notes",
    "audioFilename": "ABCDEF00-0000-4000-8000-000000000001.wav",
    "createdAt": "2026-12-16T09:00:03Z",
    "id": "ABCDEF00-0000-4000-8000-000000000001",
    "injectStrategy": "paste",
    "source": "ptt",
    "text": "Hello \"world\"\nsecond line"
  }
])");
    EXPECT_THAT(audioFiles(), ElementsAre("ABCDEF00-0000-4000-8000-000000000001.wav"));

    relaunch();
    first.createdAt = at(3);  // the file keeps whole seconds
    first.audioFilename = recordingFilename(first.id);
    second.audioFilename.reset();
    EXPECT_THAT(all(), ElementsAre(second, first));
}

struct FileCase {
    const char* what;
    std::string content;
    bool readable;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.what;
}

class HistoryFileForms : public ::testing::TestWithParam<FileCase> {};

TEST_P(HistoryFileForms, OnlyCompleteEntriesInTheFileFormAreRead) {
    const auto& [what, content, readable] = GetParam();
    EXPECT_EQ(decodeHistory(QByteArray::fromStdString(content)).has_value(), readable) << what;
}

// A file with one entry: "text" and "source" and the given members.
std::string entryWith(const std::string& members) {
    return R"([{"text": "t", "source": "ptt", )" + members + "}]";
}

const std::string kId = R"("id": "ABCDEF00-0000-4000-8000-000000000001")";
const std::string kDate = R"("createdAt": "2026-12-16T09:00:03Z")";

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryFileForms,
    ::testing::Values(
        FileCase{"an empty history", "[]", true},
        FileCase{"the required keys only", entryWith(kId + ", " + kDate), true},
        FileCase{"optional keys null, unknown keys ignored",
                 entryWith(kId + ", " + kDate + R"(, "appName": null, "audioFilename": null, "x": 1)"), true},
        FileCase{"a lower-case id", entryWith(R"("id": "abcdef00-0000-4000-8000-000000000001", )" + kDate),
                 true},
        FileCase{"a date with an offset", entryWith(kId + R"(, "createdAt": "2026-12-16T10:00:03+01:00")"),
                 true},
        FileCase{"not an array", "{}", false}, FileCase{"not JSON", "[{", false},
        FileCase{"no source", R"([{"text": "t", )" + kId + ", " + kDate + "}]", false},
        FileCase{"no id", entryWith(kDate), false},
        FileCase{"an id in braces", entryWith(R"("id": "{ABCDEF00-0000-4000-8000-000000000001}", )" + kDate),
                 false},
        FileCase{"an id that is no UUID", entryWith(R"("id": "recording-1", )" + kDate), false},
        FileCase{"a fraction of a second", entryWith(kId + R"(, "createdAt": "2026-12-16T09:00:03.250Z")"),
                 false},
        FileCase{"no time zone", entryWith(kId + R"(, "createdAt": "2026-12-16T09:00:03")"), false},
        FileCase{"no such day", entryWith(kId + R"(, "createdAt": "2026-02-30T09:00:03Z")"), false},
        FileCase{"a number for a date", entryWith(kId + R"(, "createdAt": 1797411603)"), false},
        FileCase{"an optional of the wrong type", entryWith(kId + ", " + kDate + R"(, "appName": 7)"),
                 false}));

TEST(HistoryDates, AnOffsetIsTheSameInstantAsItsUtcForm) {
    EXPECT_EQ(parseHistoryDate(QStringLiteral("2026-12-16T10:00:03+01:00")), at(3));
    EXPECT_EQ(parseHistoryDate(QStringLiteral("2026-12-16T08:30:03-00:30")), at(3));
    EXPECT_EQ(formatHistoryDate(at(3) + 999ms), QStringLiteral("2026-12-16T09:00:03Z"));
}

TEST(HistoryDates, EveryFourDigitYearIsReadAndWrittenUnchangedAndInOrder) {
    // Both sides of the years a nanosecond count of the epoch can hold (1678 to 2262), and the ends of
    // the form.
    const char* const dates[] = {"0000-01-01T00:00:00Z", "0001-02-28T12:30:45Z", "0999-12-31T23:59:59Z",
                                 "1600-02-29T06:00:00Z", "1677-09-21T00:12:43Z", "1969-12-31T23:59:59Z",
                                 "1970-01-01T00:00:00Z", "2262-04-11T23:47:17Z", "4048-01-02T03:04:05Z",
                                 "9999-12-31T23:59:59Z"};
    std::optional<decltype(parseHistoryDate({}))::value_type> previous;
    for (const char* text : dates) {
        SCOPED_TRACE(text);
        const auto time = parseHistoryDate(QString::fromLatin1(text));
        ASSERT_TRUE(time.has_value());
        EXPECT_EQ(formatHistoryDate(*time).toStdString(), text);
        if (previous) {
            EXPECT_LT(*previous, *time);
        }
        previous = time;
    }
}

TEST(HistoryDates, AnOffsetThatTakesTheInstantOutsideTheFourDigitYearsIsRefused) {
    EXPECT_EQ(parseHistoryDate(QStringLiteral("0000-01-01T00:30:00+01:00")), std::nullopt);
    EXPECT_EQ(parseHistoryDate(QStringLiteral("9999-12-31T23:30:00-01:00")), std::nullopt);
    const auto earliest = parseHistoryDate(QStringLiteral("0000-01-01T01:00:00+01:00"));
    ASSERT_TRUE(earliest.has_value());
    EXPECT_EQ(formatHistoryDate(*earliest).toStdString(), "0000-01-01T00:00:00Z");
    const auto latest = parseHistoryDate(QStringLiteral("9999-12-31T22:59:59-01:00"));
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(formatHistoryDate(*latest).toStdString(), "9999-12-31T23:59:59Z");
}

// ---- adding

TEST_F(HistoryStoreTest, WithoutSamplesTheEntryHasNoRecordingAndNoFolderIsMade) {
    HistoryEntry marked = entry(2);
    marked.audioFilename = recordingFilename(marked.id);
    add(entry(1));
    add(marked, {});

    EXPECT_THAT(withRecording(), IsEmpty());
    EXPECT_FALSE(fs::exists(audioDir()));
    EXPECT_FALSE(onDisk()[0].audioFilename.has_value()) << "the caller's mark is never stored";
}

TEST_F(HistoryStoreTest, TheRecordingHoldsTheEncodedSamplesUnderTheIdsName) {
    const auto samples = samplesTaking(50);
    add(entry(1), samples);

    EXPECT_EQ(read(recording(1)),
              WAVEncoder::encode(samples, WAVEncoder::sampleRate, WAVEncoder::channels)->toStdString());
    EXPECT_EQ(fs::status(recording(1)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(withRecording(), ElementsAre(1));
    EXPECT_EQ(runTask(store->audioStorageBytes()), 50);
}

TEST_F(HistoryStoreTest, DatesFarFromTodayTravelThroughTheFileAndTheBudgetUnchanged) {
    const auto farFuture = parseHistoryDate(QStringLiteral("4048-01-02T03:04:05Z")).value();
    const auto farPast = parseHistoryDate(QStringLiteral("1600-02-29T06:00:00Z")).value();
    add(entry(1, farFuture), samplesTaking(50));
    add(entry(2, farPast), samplesTaking(50));
    relaunch();
    add(entry(3), samplesTaking(50));  // a third recording: the oldest one goes

    const std::string file = read(historyFile());
    EXPECT_THAT(file, ::testing::HasSubstr(R"("createdAt": "4048-01-02T03:04:05Z")"));
    EXPECT_THAT(file, ::testing::HasSubstr(R"("createdAt": "1600-02-29T06:00:00Z")"));
    relaunch();
    const QList<HistoryEntry> entries = all();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1].createdAt, farPast);
    EXPECT_EQ(entries[2].createdAt, farFuture);
    EXPECT_FALSE(entries[1].audioFilename.has_value());
    EXPECT_TRUE(entries[0].audioFilename.has_value());
    EXPECT_TRUE(entries[2].audioFilename.has_value());
}

TEST_F(HistoryStoreTest, TheNewestAdditionGoesFirstWhateverItsDate) {
    add(entry(1, at(10)));
    add(entry(2, at(5)));
    add(entry(3, at(20)));
    EXPECT_THAT(numbers(), ElementsAre(3, 2, 1));
}

TEST_F(HistoryStoreTest, BeyondTheCapacityTheFirstAddedEntryGoesWithItsRecording) {
    add(entry(1, at(1)), samplesTaking(50));
    add(entry(2, at(2)));
    add(entry(3, at(3)));
    EXPECT_THAT(numbers(), ElementsAre(3, 2, 1)) << "exactly the capacity is kept";

    add(entry(4, at(4)));
    EXPECT_THAT(numbers(), ElementsAre(4, 3, 2));
    EXPECT_THAT(audioFiles(), IsEmpty());
    EXPECT_EQ(onDisk().size(), 3);
}

TEST_F(HistoryStoreTest, ARecordingThatCannotBeWrittenIsLoggedAndTheEntryKeptWithoutIt) {
    write(audioDir(), "a file where the folder belongs");
    testing::LogCapture log;

    add(entry(1), samplesTaking(50));

    EXPECT_THAT(numbers(), ElementsAre(1));
    EXPECT_THAT(withRecording(), IsEmpty());
    const auto messages = log.messages();
    const auto failure = std::find_if(messages.begin(), messages.end(), [](const auto& message) {
        return message.category == QStringLiteral("com.pelm.mac.HistoryStore") &&
               message.text.startsWith(
                   QStringLiteral("audio write failed for ABCDEF00-0000-4000-8000-000000000001: "));
    });
    ASSERT_NE(failure, messages.end());
    EXPECT_EQ(failure->type, QtCriticalMsg);
}

// ---- the recordings budget

struct Addition {
    int number;
    int second;  // createdAt
    int bytes;   // the recording's size; 0 for none
};

struct BudgetCase {
    const char* what;
    HistoryLimits limits;
    std::vector<Addition> additions;
    std::vector<int> keepRecordings;  // in list order
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
    *out << c.what;
}

class HistoryBudget : public HistoryStoreTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(HistoryBudget, TheOldestRecordingsGoUntilBothLimitsHoldAndTheirEntriesStay) {
    const auto& [what, limits, additions, keep] = GetParam();
    relaunch(limits);
    for (const auto& [number, second, bytes] : additions) {
        add(entry(number, at(second)), bytes > 0 ? samplesTaking(bytes) : std::vector<float>{});
    }
    EXPECT_EQ(numbers().size(), additions.size()) << what;
    EXPECT_EQ(withRecording(), keep) << what;
    std::vector<std::string> kept;
    for (int number : keep) {
        kept.push_back(recordingName(number));
    }
    EXPECT_THAT(audioFiles(), UnorderedElementsAreArray(kept)) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryBudget,
    ::testing::Values(
        BudgetCase{"exactly the bytes in exactly the count stay", kSmall, {{1, 1, 50}, {2, 2, 50}}, {2, 1}},
        BudgetCase{"one step over the bytes drops the oldest", kSmall, {{1, 1, 50}, {2, 2, 52}}, {2}},
        BudgetCase{"one recording over the count drops the oldest",
                   {.capacity = 3, .maxAudioBytes = 1000, .maxAudioCount = 2},
                   {{1, 1, 46}, {2, 2, 46}, {3, 3, 46}},
                   {3, 2}},
        BudgetCase{"a back-dated newest entry loses its recording first",
                   kSmall,
                   {{1, 20, 50}, {2, 30, 50}, {3, 10, 50}},
                   {2, 1}},
        BudgetCase{"among equal times the one added later goes first",
                   {.capacity = 3, .maxAudioBytes = 1000, .maxAudioCount = 2},
                   {{1, 5, 46}, {2, 5, 46}, {3, 5, 46}},
                   {2, 1}},
        BudgetCase{
            "entries without recordings do not count", kSmall, {{1, 1, 50}, {2, 2, 0}, {3, 3, 50}}, {3, 1}},
        BudgetCase{"one recording larger than the budget goes at once", kSmall, {{1, 1, 102}}, {}}));

TEST_F(HistoryStoreTest, ARecordingMissingOnDiskStillCountsAsOne) {
    relaunch({.capacity = 3, .maxAudioBytes = 1000, .maxAudioCount = 2});
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(46));
    fs::remove(recording(2));  // the entry still carries its mark in this run
    add(entry(3, at(3)), samplesTaking(46));
    EXPECT_THAT(withRecording(), ElementsAre(3, 2));
    EXPECT_THAT(audioFiles(), ElementsAre(recordingName(3)));
}

// ---- consistency across launches

TEST_F(HistoryStoreTest, ARecordingDeletedFromOutsideLosesItsMarkAtTheNextLaunch) {
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(46));
    relaunch();
    fs::remove(recording(1));

    EXPECT_EQ(runTask(store->audioStorageBytes()), 46) << "the first loading operation reconciles";
    EXPECT_THAT(withRecording(), ElementsAre(2));
    EXPECT_FALSE(onDisk()[1].audioFilename.has_value()) << "the file is rewritten with the mark cleared";
}

TEST_F(HistoryStoreTest, RecordingsNoEntryRefersToAreRemovedAtTheNextLaunch) {
    add(entry(1), samplesTaking(46));
    relaunch();
    for (const char* name : {"ABCDEF00-0000-4000-8000-000000000099.wav", ".hidden.wav", "stray.WAV",
                             "notes.txt", "archive.wav.bak", "ABCDEF00-0000-4000-8000-000000000001.txt"}) {
        write(audioDir() / name, "x");
    }
    fs::create_directory(audioDir() / "folder.wav");
    const std::string list = read(historyFile()) + "\n";  // a form of its own, to see whether it is rewritten
    write(historyFile(), list);

    EXPECT_THAT(numbers(), ElementsAre(1));

    EXPECT_THAT(audioFiles(),
                UnorderedElementsAre(recordingName(1), "stray.WAV", "notes.txt", "archive.wav.bak",
                                     "ABCDEF00-0000-4000-8000-000000000001.txt", "folder.wav"));
    EXPECT_EQ(read(historyFile()), list) << "removals alone do not rewrite the list";
}

TEST_F(HistoryStoreTest, WithoutAHistoryFileTheRecordingsFolderIsLeftAlone) {
    fs::create_directory(audioDir());
    write(audioDir() / recordingName(7), "x");
    EXPECT_THAT(all(), IsEmpty());
    EXPECT_THAT(audioFiles(), ElementsAre(recordingName(7)));
}

// ---- a recordings folder that cannot be looked into

// While alive, the calling thread and the threads it starts obey file permissions even as root (tests run
// as root in CI): the capabilities that override them leave its effective set, and come back at the end.
class PermissionsObeyed {
public:
    PermissionsObeyed() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~PermissionsObeyed() { ::syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// While alive, the process may open one more file descriptor and no other.
class OneDescriptorLeft {
public:
    OneDescriptorLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OneDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

struct BlockedFolder {
    const char* what;
    // Puts the recordings out of reach; what it returns gives them back when destroyed.
    std::shared_ptr<void> (*block)(const fs::path& audioDir);
    bool marksStay;  // false: the recordings are known to be gone
    bool usesUpEveryDescriptor = false;
};

void PrintTo(const BlockedFolder& c, std::ostream* out) {
    *out << c.what;
}

// Moves the folder away and puts `placeholder` in its place; gives it back when the result goes.
std::shared_ptr<void> moveAwayFor(const fs::path& audioDir,
                                  void (*placeholder)(const fs::path& audioDir, const fs::path& moved)) {
    const fs::path moved = audioDir.parent_path() / "moved";
    fs::rename(audioDir, moved);
    placeholder(audioDir, moved);
    return std::shared_ptr<void>(nullptr, [audioDir, moved](void*) {
        fs::remove(audioDir);
        fs::rename(moved, audioDir);
    });
}

class HistoryBlockedFolder : public HistoryStoreTest, public ::testing::WithParamInterface<BlockedFolder> {};

TEST_P(HistoryBlockedFolder, OnlyARecordingKnownToBeGoneLosesItsMark) {
    const auto& [what, block, marksStay, usesUpEveryDescriptor] = GetParam();
#ifdef PELM_CHECKS_DYNAMIC_TYPES
    if (usesUpEveryDescriptor) {
        GTEST_SKIP() << "the undefined-behaviour checker needs descriptors of its own";
    }
#endif
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(46));
    store.reset();
    const std::string list = read(historyFile());

    {
        const auto blocked = block(audioDir());
        store = open();  // its worker starts under the conditions set above
        EXPECT_THAT(numbers(), ElementsAre(2, 1)) << what;
        const std::vector<int> marked = marksStay ? std::vector<int>{2, 1} : std::vector<int>{};
        EXPECT_EQ(withRecording(), marked) << what;
        store.reset();
    }
    if (!marksStay) {
        EXPECT_THAT(onDisk(), ::testing::Each(::testing::Field(&HistoryEntry::audioFilename, std::nullopt)));
        return;
    }
    EXPECT_EQ(read(historyFile()), list) << what << ": nothing may change when the folder cannot be read";

    // Once the folder is back, the next launch finds every recording where it was.
    relaunch();
    EXPECT_THAT(withRecording(), ElementsAre(2, 1)) << what;
    EXPECT_THAT(audioFiles(), UnorderedElementsAre(recordingName(1), recordingName(2))) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryBlockedFolder,
    ::testing::Values(
        BlockedFolder{"the folder is a link to the recordings",
                      [](const fs::path& audioDir) {
                          return moveAwayFor(audioDir, [](const fs::path& place, const fs::path& moved) {
                              fs::create_directory_symlink(moved, place);
                          });
                      },
                      true},
        BlockedFolder{"a file stands in the folder's place",
                      [](const fs::path& audioDir) {
                          return moveAwayFor(audioDir, [](const fs::path& place, const fs::path&) {
                              std::ofstream(place) << "not a folder";
                          });
                      },
                      true},
        BlockedFolder{"the folder may not be read or searched",
                      [](const fs::path& audioDir) {
                          fs::permissions(audioDir, fs::perms::none);
                          auto obeyed = std::make_shared<PermissionsObeyed>();
                          return std::shared_ptr<void>(nullptr, [audioDir, obeyed](void*) mutable {
                              obeyed.reset();
                              fs::permissions(audioDir, fs::perms::owner_all);
                          });
                      },
                      true},
        BlockedFolder{
            "no file descriptor is left to list it",
            [](const fs::path&) -> std::shared_ptr<void> { return std::make_shared<OneDescriptorLeft>(); },
            true, true},
        BlockedFolder{"the folder was removed",
                      [](const fs::path& audioDir) {
                          fs::remove_all(audioDir);
                          return std::shared_ptr<void>();
                      },
                      false}),
    testing::caseName<::testing::TestParamInfo<BlockedFolder>>);

TEST_F(HistoryStoreTest, ARecordingAfterTheDataFolderVanishedRecreatesEveryMissingFolder) {
    const fs::path data = root() / "home" / "Pelm";
    fs::create_directories(data);
    HistoryStore history(StorageLocation(data), "history.json", kSmall);
    runTask(history.add(entry(1, at(1)), samplesTaking(46)));
    fs::remove_all(root() / "home");

    runTask(history.add(entry(2, at(2)), samplesTaking(46)));

    EXPECT_EQ(read(data / "audio" / recordingName(2)).size(), 46u);
    for (const auto& folder : {root() / "home", data, data / "audio"}) {
        EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    const auto entries = decodeHistory(QByteArray::fromStdString(read(data / "history.json")));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2);
    EXPECT_EQ((*entries)[0].audioFilename, recordingFilename(idOf(2)));
    EXPECT_EQ((*entries)[1].audioFilename, recordingFilename(idOf(1)))
        << "known gone only at the next launch";
}

struct UnusableFile {
    const char* what;
    void (*make)(const fs::path& historyFile);
};

void PrintTo(const UnusableFile& c, std::ostream* out) {
    *out << c.what;
}

class HistoryUnusableFile : public HistoryStoreTest, public ::testing::WithParamInterface<UnusableFile> {};

TEST_P(HistoryUnusableFile, IsKeptAsideAndItsRecordingsSurviveUntilTheUserDealsWithIt) {
    add(entry(1), samplesTaking(46));
    add(entry(2), samplesTaking(46));
    store.reset();
    GetParam().make(historyFile());

    // The launch that finds the file unusable: an empty history, recordings untouched.
    relaunch();
    EXPECT_THAT(all(), IsEmpty());
    EXPECT_THAT(audioFiles(), UnorderedElementsAre(recordingName(1), recordingName(2)));

    // The first addition keeps the old file aside rather than overwriting it.
    add(entry(3), samplesTaking(46));
    EXPECT_EQ(keptAside().size(), 1u);
    EXPECT_THAT(numbers(), ElementsAre(3));

    // The next launch reads the new list; the old recordings may still belong to the kept file.
    relaunch();
    EXPECT_THAT(numbers(), ElementsAre(3));
    EXPECT_THAT(audioFiles(), UnorderedElementsAre(recordingName(1), recordingName(2), recordingName(3)));

    // Once the kept copy is gone, they are unreferenced like any other.
    fs::remove_all(file(keptAside().front()));
    relaunch();
    EXPECT_THAT(numbers(), ElementsAre(3));
    EXPECT_THAT(audioFiles(), ElementsAre(recordingName(3)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryUnusableFile,
    ::testing::Values(UnusableFile{"not JSON",
                                   [](const fs::path& path) {
                                       std::ofstream(path, std::ios::binary) << "[{";
                                   }},
                      UnusableFile{"an entry without its text",
                                   [](const fs::path& path) {
                                       std::ofstream(path, std::ios::binary)
                                           << R"([{"id": "ABCDEF00-0000-4000-8000-000000000001", )"
                                              R"("createdAt": "2026-12-16T09:00:00Z", "source": "ptt"}])";
                                   }},
                      UnusableFile{"a folder in its place",
                                   [](const fs::path& path) {
                                       fs::remove(path);
                                       fs::create_directory(path);
                                   }}),
    testing::caseName<::testing::TestParamInfo<UnusableFile>>);

// ---- removal

TEST_F(HistoryStoreTest, RemovalTakesEveryEntryWithTheIdAndItsRecording) {
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(46));
    add(entry(1, at(3)));  // the same id again, without a recording of its own

    runTask(store->remove(idOf(1)));

    EXPECT_THAT(numbers(), ElementsAre(2));
    EXPECT_THAT(audioFiles(), ElementsAre(recordingName(2)));
    EXPECT_EQ(onDisk().size(), 1);
}

TEST_F(HistoryStoreTest, RemovingAnUnknownIdRewritesTheFileAndChangesNothingElse) {
    write(historyFile(), encodeHistory({entry(1)}).toStdString() + "\n\n");
    runTask(store->remove(idOf(9)));
    EXPECT_EQ(read(historyFile()), encodeHistory({entry(1)}).toStdString());
}

TEST_F(HistoryStoreTest, AnEntrysRecordingPathComesFromItsIdOnly) {
    add(entry(1), samplesTaking(46));
    add(entry(2));
    const auto entries = all();

    EXPECT_EQ(store->audioURL(entries[1]), recording(1));
    EXPECT_EQ(store->audioURL(entries[0]), std::nullopt) << "no mark";

    HistoryEntry forged = entries[1];
    forged.audioFilename = QStringLiteral("../history.json");
    EXPECT_EQ(store->audioURL(forged), recording(1)) << "the stored name is only a mark";

    fs::remove(recording(1));
    EXPECT_EQ(store->audioURL(entries[1]), std::nullopt) << "the file is gone";
}

TEST_F(HistoryStoreTest, ClearingRemovesTheWholeFolderAndLeavesAnEmptyList) {
    add(entry(1), samplesTaking(46));
    write(audioDir() / "stray.txt", "x");
    fs::create_directories(audioDir() / "inner" / "deeper");
    write(audioDir() / "inner" / "deeper" / "file", "x");

    runTask(store->clear());

    EXPECT_THAT(all(), IsEmpty());
    EXPECT_FALSE(fs::exists(audioDir()));
    EXPECT_EQ(read(historyFile()), "[]");
}

TEST_F(HistoryStoreTest, ClearingTheAudioKeepsTheEntriesWithoutTheirMarks) {
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(46));
    write(audioDir() / "stray.txt", "x");

    runTask(store->clearAudio());

    EXPECT_THAT(numbers(), ElementsAre(2, 1));
    EXPECT_THAT(withRecording(), IsEmpty());
    EXPECT_FALSE(fs::exists(audioDir()));
    EXPECT_FALSE(onDisk()[0].audioFilename.has_value());
    EXPECT_EQ(runTask(store->audioStorageBytes()), 0);
}

TEST_F(HistoryStoreTest, StorageCountsOnlyTheRecordingsEntriesReferTo) {
    EXPECT_EQ(runTask(store->audioStorageBytes()), 0);
    add(entry(1, at(1)), samplesTaking(46));
    add(entry(2, at(2)), samplesTaking(52));
    write(audioDir() / "notes.txt", std::string(1000, 'x'));
    EXPECT_EQ(runTask(store->audioStorageBytes()), 98);
}

// ---- a link in the recordings folder's place

TEST_F(HistoryStoreTest, NothingIsWrittenOrDeletedThroughALinkedRecordingsFolder) {
    const fs::path elsewhere = root() / "elsewhere";
    fs::create_directory(elsewhere);
    for (const auto& name : {recordingName(1), recordingName(8), std::string("keep.txt")}) {
        write(elsewhere / name, "someone else's");
    }
    fs::create_directory_symlink(elsewhere, audioDir());
    write(historyFile(), R"([{"id": "ABCDEF00-0000-4000-8000-000000000001", "text": "t", "source": "ptt",)"
                         R"( "createdAt": "2026-12-16T09:00:00Z", "audioFilename": "x.wav"}])");
    testing::LogCapture log;

    all();
    add(entry(2), samplesTaking(46));
    runTask(store->remove(idOf(1)));
    runTask(store->clearAudio());
    runTask(store->clear());

    EXPECT_TRUE(
        log.contains(QStringLiteral("com.pelm.mac.HistoryStore"), QStringLiteral("audio write failed")));
    EXPECT_TRUE(fs::is_symlink(audioDir()));
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(elsewhere)) {
        names.push_back(item.path().filename().string());
        EXPECT_EQ(read(item.path()), "someone else's");
    }
    EXPECT_THAT(names, UnorderedElementsAre(recordingName(1), recordingName(8), "keep.txt"));
}

}  // namespace
}  // namespace pelm
