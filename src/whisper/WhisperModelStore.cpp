#include "whisper/WhisperModelStore.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/AsyncStream.h"
#include "core/Logging.h"
#include "net/EndpointPolicy.h"
#include "whisper/ModelFileCheck.h"
#include "whisper/StagedFile.h"
#include "whisper/WhisperLogging.h"
#include "whisper/WhisperModelStoreError.h"

namespace pelm {
namespace fs = std::filesystem;

namespace {

// What Qt may hold of a reply before the download writes it out; more waits in the socket.
constexpr qint64 kReadBufferSize = 1 << 20;
// Progress below 1.0 while bytes arrive: 1.0 means installed.
constexpr double kLastFractionBeforeInstalled = 0.999;
// As many redirects as a download follows.
constexpr int kMaxRedirects = 10;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

bool existsAsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The reply's HTTP status, once its headers are in; nothing for a reply that is not HTTP.
std::optional<int> httpStatus(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET request whose reply is awaited step by step: each change (headers, data, the end) wakes the
// waiting download. The reply is aborted once `stallLimit` passes without a byte arriving.
class PendingReply {
public:
    PendingReply(QNetworkAccessManager& network, const QUrl& url, Clock& clock, Clock::Duration stallLimit)
        : clock_(clock), stallLimit_(stallLimit), lastActivity_(clock.now()) {
        QNetworkRequest request(url);
        // Redirects are followed by the download itself: Qt 6.4 merges the headers of a redirect into
        // those of the reply it leads to, and the announced length has to be the file's own.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The length and the magic are checked on the bytes as stored: no content coding in between.
        request.setRawHeader("Accept-Encoding", "identity");
        reply_.reset(network.get(request));
        reply_->setReadBufferSize(kReadBufferSize);
        QNetworkReply* reply = reply_.get();
        auto wake = channel_.second;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [wake] { wake.yield(Wake{}); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [wake] { wake.yield(Wake{}); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [wake] { wake.yield(Wake{}); });
        armStallAlarm();
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    QNetworkReply& operator*() const { return *reply_; }
    QNetworkReply* operator->() const { return reply_.get(); }

    // Resumes when the reply has changed; std::nullopt when `stop` was requested first.
    [[nodiscard]] auto changed(std::stop_token stop) { return channel_.first.next(std::move(stop)); }

    void noteActivity() { lastActivity_ = clock_.now(); }
    bool stalled() const { return stalled_; }

private:
    struct Wake {};

    void armStallAlarm() {
        stallAlarm_ = clock_.setAlarm(lastActivity_ + stallLimit_, [this] {
            if (clock_.now() - lastActivity_ < stallLimit_) {
                armStallAlarm();
                return;
            }
            stalled_ = true;
            reply_->abort();
        });
    }

    Clock& clock_;
    Clock::Duration stallLimit_;
    Clock::TimePoint lastActivity_;
    bool stalled_ = false;
    std::pair<AsyncStream<Wake>, AsyncStream<Wake>::Continuation> channel_ =
        AsyncStream<Wake>::make(Buffering::newest(1));
    std::unique_ptr<QNetworkReply, DeleteLater> reply_;
    std::unique_ptr<Clock::Alarm> stallAlarm_;
};

[[noreturn]] void throwCancelled() {
    throw WhisperModelStoreError::downloadFailed(QStringLiteral("cancelled"));
}

}  // namespace

// One download's temporary file, which lives on the store's worker: whatever ends the download without
// committing it, the file is discarded there, off the GUI thread.
class WhisperModelStore::StagedDownload {
public:
    StagedDownload(WorkerThread& worker, std::shared_ptr<StagedFile> file)
        : worker_(worker), file_(std::move(file)) {}
    ~StagedDownload() {
        if (file_) {
            worker_.post([file = std::move(file_)]() mutable { file.reset(); });
        }
    }
    StagedDownload(const StagedDownload&) = delete;
    StagedDownload& operator=(const StagedDownload&) = delete;

    const std::shared_ptr<StagedFile>& file() const { return file_; }
    std::shared_ptr<StagedFile> release() { return std::move(file_); }

    qint64 received = 0;
    QByteArray start;  // the first bytes, until they are enough to recognise a model

private:
    WorkerThread& worker_;
    std::shared_ptr<StagedFile> file_;
};

WhisperModelStore::WhisperModelStore(const StorageLocation& location,
                                     std::optional<fs::path> installedDataFolder, Clock& clock,
                                     Options options)
    : modelsDir_(location.url("models"))
    , shippedModelsDir_(installedDataFolder ? std::optional(*installedDataFolder / "models") : std::nullopt)
    , clock_(clock)
    , options_(std::move(options)) {}

fs::path WhisperModelStore::downloadedPath(const WhisperModel& model) const {
    return modelsDir_ / model.filename().toStdString();
}

std::optional<fs::path> WhisperModelStore::bundledURL(const WhisperModel& model) const {
    if (!shippedModelsDir_) {
        return std::nullopt;
    }
    fs::path shipped = *shippedModelsDir_ / model.filename().toStdString();
    if (!existsAsFile(shipped)) {
        return std::nullopt;
    }
    return shipped;
}

fs::path WhisperModelStore::localURL(const WhisperModel& model) const {
    fs::path downloaded = downloadedPath(model);
    if (existsAsFile(downloaded)) {
        return downloaded;
    }
    return bundledURL(model).value_or(std::move(downloaded));
}

bool WhisperModelStore::isInstalled(const WhisperModel& model) const {
    const fs::path downloaded = downloadedPath(model);
    std::error_code error;
    if (existsAsFile(downloaded) && fs::file_size(downloaded, error) > 0 && !error) {
        return true;
    }
    return isBuiltIn(model);
}

bool WhisperModelStore::isBuiltIn(const WhisperModel& model) const {
    return bundledURL(model).has_value();
}

std::set<QString> WhisperModelStore::installedFilenames() const {
    ensureDir();
    std::set<QString> names;
    std::error_code error;
    for (fs::directory_iterator entry(modelsDir_, error), end; !error && entry != end;
         entry.increment(error)) {
        const QString name = QString::fromStdString(entry->path().filename().string());
        if (name.startsWith(QStringLiteral("ggml-")) && name.endsWith(QStringLiteral(".bin"))) {
            names.insert(name);
        }
    }
    return names;
}

void WhisperModelStore::deleteModel(const WhisperModel& model) const {
    const fs::path downloaded = downloadedPath(model);
    std::error_code error;
    if (fs::exists(fs::symlink_status(downloaded, error))) {
        fs::remove(downloaded);
    }
}

void WhisperModelStore::ensureDir() const {
    std::error_code error;
    if (fs::exists(fs::symlink_status(modelsDir_, error))) {
        return;
    }
    if (fs::create_directories(modelsDir_, error); error) {
        qCWarning(lcWhisperModelStore).noquote()
            << "cannot create the models folder:" << QString::fromStdString(error.message());
    }
}

QCoro::Task<> WhisperModelStore::download(WhisperModel model, Progress progress, std::stop_token stop) {
    // 1. The models folder.
    ensureDir();
    // 2. Nothing to fetch for a model that is installed already, downloaded or shipped.
    if (isInstalled(model)) {
        if (progress) {
            progress(1.0);
        }
        co_return;
    }
    // 3. A temporary file beside the model's place, on the store's worker.
    auto createFile = [destination = downloadedPath(model)] {
        return std::make_shared<StagedFile>(destination);
    };
    StagedDownload staged(files_, co_await files_.run(std::move(createFile)));
    std::exception_ptr failure;
    try {
        // 4. Stream the model's file into it; it must be whole and a whisper model (throws otherwise).
        co_await transfer(model.downloadURL(options_.bases), staged, progress, stop);
        // 5. Check the file is a whole model (a server that announces no length can end the body
        //    anywhere), then rename it into place in one step, replacing a file left there (an empty
        //    one, or the same model from a download that finished first).
        auto checkAndCommit = [file = staged.file()] {
            if (auto problem = modelFileProblem(file->temporaryPath())) {
                throw WhisperModelStoreError::invalidModel(*std::move(problem));
            }
            file->commit();
        };
        co_await files_.run(std::move(checkAndCommit));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing is left behind by the time the caller hears of the failure.
        auto discard = [file = staged.release()]() mutable {
            file.reset();
        };
        co_await files_.run(std::move(discard));
        qCInfo(lcWhisperModelStore).noquote()
            << "download of" << model.filename() << "failed:" << describeException(failure);
        std::rethrow_exception(failure);
    }
    // 6. Installed.
    qCInfo(lcWhisperModelStore).noquote()
        << "installed" << model.filename() << "(" << staged.received << "bytes )";
    if (progress) {
        progress(1.0);
    }
}

QCoro::Task<> WhisperModelStore::transfer(QUrl url, StagedDownload& staged, Progress& progress,
                                          std::stop_token stop) {
    // 1. Request the file, following redirects only to https, or to plain http on this computer.
    std::optional<PendingReply> reply;
    for (int redirects = 0;; ++redirects) {
        if (stop.stop_requested()) {
            throwCancelled();
        }
        reply.emplace(network_, url, clock_, options_.stallTimeout);
        while (!httpStatus(**reply) && !(*reply)->isFinished()) {
            const auto changed = co_await reply->changed(stop);
            if (!changed) {
                throwCancelled();
            }
        }
        const auto status = httpStatus(**reply);
        const QUrl target = (*reply)->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!status || !isRedirect(*status) || target.isEmpty()) {
            break;
        }
        const QUrl next = url.resolved(target);
        if (redirects == kMaxRedirects) {
            throw WhisperModelStoreError::downloadFailed(QStringLiteral("too many redirects"));
        }
        if (!isSecureEndpoint(next)) {
            throw WhisperModelStoreError::downloadFailed(
                QStringLiteral("redirected to an address without TLS"));
        }
        url = next;
    }

    // 2. Stream the body into the temporary file, checking the model's first bytes as they come.
    const QVariant announcedHeader = (*reply)->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = announcedHeader.isValid() ? announcedHeader.toLongLong() : -1;
    for (;;) {
        if (stop.stop_requested()) {
            (*reply)->abort();
            throwCancelled();
        }
        if ((*reply)->bytesAvailable() > 0) {
            // The body of an error status never reaches the disk.
            if (const auto status = httpStatus(**reply); status && !isSuccess(*status)) {
                (*reply)->abort();
                throw WhisperModelStoreError::badResponse(*status);
            }
            QByteArray chunk = (*reply)->read(kReadBufferSize);
            const qsizetype chunkSize = chunk.size();
            reply->noteActivity();
            if (staged.start.size() < kModelHeaderSize) {
                staged.start += chunk.left(kModelHeaderSize - staged.start.size());
                if (staged.start.size() == kModelHeaderSize) {
                    if (const auto problem = modelHeaderProblem(staged.start)) {
                        (*reply)->abort();
                        throw WhisperModelStoreError::invalidModel(*problem);
                    }
                }
            }
            // The bytes go to the worker whole: nothing of them stays shared with this thread.
            auto write = [file = staged.file(), chunk = std::move(chunk)] {
                file->append(chunk);
            };
            co_await files_.run(std::move(write));
            staged.received += chunkSize;
            if (announced > 0 && progress) {
                progress(std::min(static_cast<double>(staged.received) / static_cast<double>(announced),
                                  kLastFractionBeforeInstalled));
            }
            continue;
        }
        if ((*reply)->isFinished()) {
            break;
        }
        co_await reply->changed(stop);
    }

    // 3. Only a whole transfer passes: a success status, no transfer error, the announced length.
    if (reply->stalled()) {
        throw WhisperModelStoreError::downloadFailed(
            QStringLiteral("no data arrived for %1 s")
                .arg(std::chrono::duration<double>(options_.stallTimeout).count()));
    }
    if (const auto status = httpStatus(**reply); status && !isSuccess(*status)) {
        throw WhisperModelStoreError::badResponse(*status);
    }
    if ((*reply)->error() != QNetworkReply::NoError) {
        throw WhisperModelStoreError::downloadFailed((*reply)->errorString());
    }
    if (announced >= 0 && announced != staged.received) {
        throw WhisperModelStoreError::downloadFailed(
            QStringLiteral("the download ended after %1 of %2 bytes").arg(staged.received).arg(announced));
    }
}

}  // namespace pelm
