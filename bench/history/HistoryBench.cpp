// How long the history's operations take when it is full: 1000 entries, the newest 200 with a 10 s
// recording each (about 64 MB), under the application's limits. Adding an entry should cost about one
// write of the list (plus the recording's own write), not a scan of the recordings folder; the baseline
// figures below put a number on both.
//
//     bench_history [folder]     (default: a fresh temporary folder, removed afterwards)

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include "storage/HistoryStore.h"
#include "storage/RecordingFolder.h"
#include "storage/WAVEncoder.h"

namespace {

using namespace pelm;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 1000;
constexpr int kRecordings = 200;
constexpr std::size_t kTenSeconds = 10 * WAVEncoder::sampleRate;
constexpr HistoryLimits kLimits{kEntries, AudioRetentionBudget::maxTotalBytes,
                                AudioRetentionBudget::maxRecordings};

std::vector<float> tone() {
    std::vector<float> samples(kTenSeconds);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>((i % 64) - 32) / 32.0f;
    }
    return samples;
}

HistoryEntry entryAt(int index, HistoryTime createdAt) {
    return {QUuid::createUuid(),
            QStringLiteral("Dictation number %1, a sentence of ordinary length as people dictate them.")
                .arg(index),
            createdAt,
            QStringLiteral("ptt"),
            QStringLiteral("Text Editor"),
            std::nullopt,
            std::nullopt};
}

// Writes a full history straight to disk: newest first, the newest 200 with recordings.
void fill(const std::filesystem::path& root, const QByteArray& recording) {
    const auto now = historyTime(std::chrono::system_clock::now());
    RecordingFolder audio(root / "audio");
    QList<HistoryEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
        auto entry = entryAt(i, now - std::chrono::minutes(i));
        if (i < kRecordings) {
            audio.write(recordingFilename(entry.id).toStdString(), recording);
            entry.audioFilename = recordingFilename(entry.id);
        }
        entries.append(entry);
    }
    QSaveFile file(QString::fromStdString((root / "history.json").string()));
    file.open(QIODevice::WriteOnly);
    file.write(encodeHistory(entries));
    file.commit();
}

// Milliseconds per run of `operation`, averaged over `runs`.
double timed(int runs, const std::function<void()>& operation) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        operation();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

void report(const char* what, double milliseconds) {
    std::printf("%-58s %9.3f ms/op\n", what, milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(temporary.path().toStdString());
    std::filesystem::create_directories(root);
    const StorageLocation location(root);
    const auto samples = tone();
    const QByteArray recording = *WAVEncoder::encode(samples, WAVEncoder::sampleRate, WAVEncoder::channels);
    fill(root, recording);
    const QByteArray list = QByteArray::fromStdString([&] {
        std::FILE* in = std::fopen((root / "history.json").c_str(), "rb");
        std::string bytes(std::filesystem::file_size(root / "history.json"), '\0');
        std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        return bytes;
    }());
    std::printf("history: %d entries, %d recordings of %zu bytes; list file %lld bytes; folder %s\n",
                kEntries, kRecordings, static_cast<std::size_t>(recording.size()),
                static_cast<long long>(list.size()), root.c_str());

    // Baselines: one write of a list this size, one listing of the recordings folder.
    report("baseline: write the list file once (atomic, synced)", timed(20, [&] {
               QSaveFile file(QString::fromStdString((root / "baseline.json").string()));
               file.open(QIODevice::WriteOnly);
               file.write(list);
               file.commit();
           }));
    std::filesystem::remove(root / "baseline.json");
    report("baseline: list the recordings folder once",
           timed(20, [&] { RecordingFolder(root / "audio").names(); }));
    report("baseline: encode 10 s of audio as WAV",
           timed(20, [&] { WAVEncoder::encode(samples, WAVEncoder::sampleRate, WAVEncoder::channels); }));

    // Loading: a new store's first operation reads, decodes and reconciles.
    report("load (new store, first all(), with reconciliation)", timed(10, [&] {
               HistoryStore store(location, "history.json", kLimits);
               QCoro::waitFor(store.all());
           }));

    HistoryStore store(location, "history.json", kLimits);
    QCoro::waitFor(store.all());
    int next = kEntries;
    report("add without audio (trims the oldest entry)", timed(50, [&] {
               QCoro::waitFor(store.add(entryAt(next++, historyTime(std::chrono::system_clock::now()))));
           }));
    report("add with 10 s of audio (trims, prunes the oldest recording)", timed(20, [&] {
               QCoro::waitFor(
                   store.add(entryAt(next++, historyTime(std::chrono::system_clock::now())), samples));
           }));
    report("audioStorageBytes()", timed(50, [&] { QCoro::waitFor(store.audioStorageBytes()); }));
    return 0;
}
