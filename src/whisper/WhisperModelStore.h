#pragma once
// WhisperModelStore: the on-device engine's model files. A catalogue model is installed when its file
// is among the downloaded models ("<data folder>/models/ggml-<id>.bin", not empty) or among the models
// the application ships ("<installed data folder>/models/ggml-<id>.bin"). The store finds, downloads
// and deletes them; it keeps no state but its folders, so a file copied in or removed by hand is seen at
// the next call.
//
// A download streams into a temporary file beside its place and is checked before it is renamed into
// place in one step: the HTTP status, the announced length, and the whole model file (ModelFileCheck).
// A failed, interrupted, cancelled, truncated or wrong download therefore never becomes an installed
// model, and leaves no file behind. The approximate sizes of the catalogue are not compared.
//
// Confined to the main thread. Queries touch only file metadata and answer at once; file writes run on
// the store's own worker. The store must outlive its downloads: stop them (their stop token) and let
// them end before destroying it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include "core/Clock.h"
#include "core/WorkerThread.h"
#include "storage/StorageLocation.h"
#include "whisper/WhisperDownloadBases.h"
#include "whisper/WhisperModel.h"

namespace pelm {

class WhisperModelStore {
public:
    // How far a download has got, from 0.0 to 1.0: fractions below 1 while bytes arrive (only when the
    // server announced the size), exactly 1.0 once the model is in place. Called on the main thread.
    using Progress = std::function<void(double fraction)>;

    struct Options {
        WhisperDownloadBases bases;
        // A download that receives nothing for this long is abandoned.
        Clock::Duration stallTimeout = std::chrono::seconds(60);
    };

    // `installedDataFolder` is the application's installed data folder (e.g. <prefix>/share/pelm), whose
    // "models" folder holds the shipped models; nothing when the application has none. Creates nothing.
    WhisperModelStore(const StorageLocation& location,
                      std::optional<std::filesystem::path> installedDataFolder, Clock& clock,
                      Options options);
    WhisperModelStore(const WhisperModelStore&) = delete;
    WhisperModelStore& operator=(const WhisperModelStore&) = delete;

    const std::filesystem::path& modelsDir() const noexcept { return modelsDir_; }

    // The shipped file of `model`, when there is one.
    std::optional<std::filesystem::path> bundledURL(const WhisperModel& model) const;
    // The file the on-device session loads: the downloaded one when it exists, else the shipped one when
    // it exists, else where the downloaded one would be.
    std::filesystem::path localURL(const WhisperModel& model) const;
    // A downloaded file with content, or a shipped file.
    bool isInstalled(const WhisperModel& model) const;
    bool isBuiltIn(const WhisperModel& model) const;
    // The names in the models folder that begin with "ggml-" and end with ".bin" (shipped models are not
    // listed); creates the folder when it is missing. Empty when the folder cannot be read.
    std::set<QString> installedFilenames() const;
    // Removes the downloaded file of `model`, if any; a shipped file is never touched. Throws
    // std::filesystem::filesystem_error when the file cannot be removed.
    void deleteModel(const WhisperModel& model) const;

    // Installs `model` from its repository, or reports 1.0 at once when it is already installed.
    // Throws WhisperModelStoreError (the download did not give a model) or
    // std::filesystem::filesystem_error (it could not be stored); either way nothing is installed and no
    // file is left behind. A stop request cancels it (downloadFailed).
    [[nodiscard]] QCoro::Task<> download(WhisperModel model, Progress progress, std::stop_token stop = {});

private:
    class StagedDownload;

    std::filesystem::path downloadedPath(const WhisperModel& model) const;
    void ensureDir() const;
    QCoro::Task<> transfer(QUrl url, StagedDownload& staged, Progress& progress, std::stop_token stop);

    std::filesystem::path modelsDir_;
    std::optional<std::filesystem::path> shippedModelsDir_;
    Clock& clock_;
    Options options_;
    QNetworkAccessManager network_;
    WorkerThread files_{"model-files"};
};

}  // namespace pelm
