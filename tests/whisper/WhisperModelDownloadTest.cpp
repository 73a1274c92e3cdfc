// Model downloads from a local HTTP server that serves the generated model: a download lands whole with
// rising progress; a missing file, a cut-off body (with or without an announced length), a stalled
// transfer, an HTML page and a cancel each leave nothing in the models folder.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <httplib.h>

#include "SpeechFixture.h"
#include "core/Clock.h"
#include "support/EventLoop.h"
#include "whisper/WhisperModelStore.h"
#include "whisper/WhisperModelStoreError.h"

namespace pelm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A file that cannot be opened yields an empty string rather than an error, so comparing a missing
// model with the served bytes fails as a plain mismatch. Binary mode keeps line-end translation
// from altering the bytes.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Serves one model file on 127.0.0.1 under "/<behaviour>/<file name>", in several ways:
//   ok         the whole file with its length     redirect   a 302 to ok
//   away       a 302 to plain http on another computer (never followed, so never resolved)
//   chunked    the whole file, no length          slow       the whole file, 64 KB every 20 ms
//   missing    404 with a text body               html       200 with an HTML page
//   truncated  half the announced length, then the connection closes
//   stalled    half the announced length, then nothing until the server stops
//   closed     no length: all but the last 1000 bytes, then the connection closes (which ends such a body)
class ModelServer {
public:
    // Registers every route first, then binds, then starts the listening thread, so base() has a
    // valid port as soon as the constructor returns. The handlers run on the server's threads and
    // share this object: model_ is const and needs no lock, the counter is atomic, and stopping_
    // is guarded by mutex_.
    explicit ModelServer(std::string model) : model_(std::move(model)) {
        server_.Get(R"(/ok/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_content(model_, "application/octet-stream");
        });
        server_.Get(R"(/redirect/(.+))",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        // A followed redirect counts twice in requests(), once here and once in
                        // the ok route it leads to.
                        count();
                        response.set_redirect("/ok/" + request.matches[1].str(), 302);
                    });
        server_.Get(R"(/away/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            count();
            response.set_redirect("http://models.pelm-test.invalid/ok/" + request.matches[1].str(), 302);
        });
        server_.Get(R"(/chunked/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    // The library calls the provider again with the number of bytes sent so far as
                    // the offset. A 600 KB model would go out as 256, 256 and 88 KB, and the last
                    // piece then calls done(), which marks the end that no length announces.
                    const auto size = std::min<std::size_t>(256 * 1024, model_.size() - offset);
                    sink.write(model_.data() + offset, size);
                    if (offset + size == model_.size()) {
                        sink.done();
                    }
                    return true;
                });
        });
        server_.Get(R"(/slow/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_content_provider(
                model_.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The pause ends early when the server stops, and returning false gives up the
                    // transfer, so the destructor need not wait for the rest of the model.
                    if (waitForStop(20ms)) {
                        return false;
                    }
                    // Sending less than `length` is allowed: the provider is called again until
                    // the announced size has been delivered.
                    return sink.write(model_.data() + offset, std::min<std::size_t>(length, 64 * 1024));
                });
        });
        server_.Get(R"(/missing/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.status = 404;
            response.set_content("Entry not found", "text/plain");
        });
        server_.Get(R"(/html/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_content("<!DOCTYPE html><html><head><title>Sign in</title></head><body>" +
                                     std::string(4096, ' ') + "</body></html>",
                                 "text/html");
        });
        server_.Get(R"(/truncated/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_content_provider(model_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              const std::size_t half = model_.size() / 2;
                                              // The first call sends the first half. The next one
                                              // arrives with offset == half and returns false,
                                              // which ends the connection short of the announced
                                              // length. Testing the offset first also keeps the
                                              // unsigned half - offset from wrapping.
                                              return offset < half &&
                                                     sink.write(model_.data() + offset, half - offset);
                                          });
        });
        server_.Get(R"(/stalled/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            response.set_content_provider(model_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              const std::size_t half = model_.size() / 2;
                                              if (offset < half) {
                                                  return sink.write(model_.data() + offset, half - offset);
                                              }
                                              // The hour is only an upper bound. The client
                                              // normally gives up first, and the destructor wakes
                                              // this wait, so the handler's thread does not
                                              // outlive the test.
                                              waitForStop(std::chrono::hours(1));
                                              return false;
                                          });
        });
        server_.Get(R"(/closed/(.+))", [this](const httplib::Request&, httplib::Response& response) {
            count();
            // With neither a length nor chunks, the end of the connection is the only end of the
            // body, so the client cannot see from the transfer that 1000 bytes are absent.
            response.set_header("Connection", "close");
            response.set_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    // The model must be larger than 1000 bytes, or this unsigned subtraction
                    // wraps.
                    const std::size_t cut = model_.size() - 1000;
                    const auto size = std::min<std::size_t>(256 * 1024, cut - offset);
                    sink.write(model_.data() + offset, size);
                    if (offset + size == cut) {
                        sink.done();
                    }
                    return true;
                });
        });
        // The system picks a free port, so tests running at the same time do not collide.
        // listen_after_bind blocks until stop(), hence its own thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    // The order matters: waiting handlers are released first, then the server is told to stop,
    // then its thread is joined. Without the flag a stalled handler could hold up the join for as
    // long as an hour, and destroying the thread unjoined would terminate the process.
    ~ModelServer() {
        {
            // Setting the flag under the lock keeps a handler from testing it, missing the
            // notification and then going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_.stop();
        thread_.join();
    }

    // The download base of one behaviour.
    QUrl base(const char* behaviour) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(QLatin1String(behaviour)));
    }
    int requests() const { return requests_; }

private:
    void count() { ++requests_; }

    // Whether the server is stopping; waits up to `pause` for it.
    bool waitForStop(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex_);
        // Returns the flag itself: true at once if the server is already stopping, false when the
        // pause runs out. The predicate also absorbs spurious wakeups.
        return stopped_.wait_for(lock, pause, [this] { return stopping_; });
    }

    const std::string model_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

class WhisperModelDownloadTest : public ::testing::Test {
protected:
    // modelBytes_ is declared before server_, so it is already filled when the server takes its
    // contents. Swapping the two members would hand over a string that is not yet constructed.
    WhisperModelDownloadTest()
        : modelBytes_(readFile(testing::fixtureFile("PELM_WHISPER_MODEL"))), server_(modelBytes_) {}

    // Passing nullopt for the installed folder means that no shipped copy can satisfy isInstalled,
    // so the tests see only what the download left. Stores made within one test share the same
    // data folder.
    WhisperModelStore makeStore(const char* behaviour, Clock::Duration stallTimeout = 60s) {
        WhisperModelStore::Options options;
        options.bases.standardBase = server_.base(behaviour);
        options.stallTimeout = stallTimeout;
        return WhisperModelStore(StorageLocation(fs::path(data_.path().toStdString())), std::nullopt,
                                 SteadyClock::instance(), options);
    }

    // Downloads the tiny English model, noting the progress it reports in `progress`; rethrows the failure.
    void download(WhisperModelStore& store, std::vector<double>& progress, std::stop_token stop = {}) {
        // Capturing by reference works because the task is run to its end inside this call. The
        // caller keeps the list when the download throws, which the failure tests rely on.
        auto noteProgress = [&progress](double fraction) {
            progress.push_back(fraction);
        };
        testing::runTask(store.download(tiny_, noteProgress, std::move(stop)), 30s);
    }
    std::vector<double> download(WhisperModelStore& store) {
        std::vector<double> progress;
        download(store, progress);
        return progress;
    }

    // Throws if the folder does not exist, so an empty result also shows that the store created
    // it. The order of directory entries is unspecified, which does not matter while tests expect
    // one file or none.
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    const std::string modelBytes_;
    ModelServer server_;
    QTemporaryDir data_;
    // The dereference requires the catalogue to hold "tiny.en".
    const WhisperModel tiny_ = *WhisperModel::byId(u"tiny.en");
};

// Accepts strictly rising fractions inside (0, 1) followed by exactly one 1.0: {0.25, 0.5, 1.0}
// passes, while {0.5, 0.5, 1.0} fails on the repeat and a leading 0.0 fails as well. Writing the
// bound as i + 1 < size() avoids the unsigned wrap of size() - 1. The fatal check on the count
// leaves only this helper, not the calling test.
void expectRisingToOne(const std::vector<double>& progress) {
    ASSERT_GE(progress.size(), 3u) << "expected fractions while the bytes arrived";
    EXPECT_EQ(progress.back(), 1.0);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_GT(progress[i], 0.0);
        EXPECT_LT(progress[i], 1.0);
        EXPECT_LT(progress[i], progress[i + 1]) << "at report " << i;
    }
}

TEST_F(WhisperModelDownloadTest, InstallsTheWholeModelWithRisingProgress) {
    auto store = makeStore("ok");
    const auto progress = download(store);
    expectRisingToOne(progress);
    EXPECT_TRUE(store.isInstalled(tiny_));
    EXPECT_EQ(readFile(store.localURL(tiny_)), modelBytes_);
    // Exactly one name is expected, so a temporary file left beside the model would fail here.
    EXPECT_THAT(filesIn(store.modelsDir()), ElementsAre("ggml-tiny.en.bin"));
}

TEST_F(WhisperModelDownloadTest, FollowsARedirect) {
    auto store = makeStore("redirect");
    expectRisingToOne(download(store));
    EXPECT_EQ(readFile(store.localURL(tiny_)), modelBytes_);
}

TEST_F(WhisperModelDownloadTest, WithoutAnnouncedSizeReportsOnlyTheEnd) {
    auto store = makeStore("chunked");
    // A fraction needs a total to divide by. Without one the only report is the 1.0 at the end.
    EXPECT_THAT(download(store), ElementsAre(1.0));
    EXPECT_EQ(readFile(store.localURL(tiny_)), modelBytes_);
}

TEST_F(WhisperModelDownloadTest, ReplacesAnEmptyFileInTheModelsPlace) {
    auto store = makeStore("ok");
    fs::create_directories(store.modelsDir());
    // Opening the stream creates the empty file, and the temporary closes it at the end of the
    // statement, before the download has to replace it.
    std::ofstream(store.localURL(tiny_)).flush();
    ASSERT_FALSE(store.isInstalled(tiny_));
    download(store);
    EXPECT_EQ(readFile(store.localURL(tiny_)), modelBytes_);
}

TEST_F(WhisperModelDownloadTest, AnInstalledModelIsNotFetchedAgain) {
    auto store = makeStore("ok");
    download(store);
    // Compared against a snapshot, so the test does not depend on how many requests the first
    // download took.
    const int requests = server_.requests();
    EXPECT_THAT(download(store), ElementsAre(1.0));
    EXPECT_EQ(server_.requests(), requests);
}

// One server behaviour and the error it must lead to. A status of 0 goes with failures that do not
// come from the HTTP status.
struct BadDownload {
    const char* behaviour;
    WhisperModelStoreError::Kind kind;
    int status;
    Clock::Duration stallTimeout = 60s;
};

TEST_F(WhisperModelDownloadTest, AFailedOrWrongDownloadLeavesNothingInstalled) {
    using Kind = WhisperModelStoreError::Kind;
    // "truncated" and "closed" both lose bytes but fail differently. The first misses its
    // announced length, so the transfer itself fails; the second ends like a complete body, so
    // only a check of the content can reject it. The stalled case shortens its timeout to 2 s,
    // well inside the 30 s that download() gives runTask.
    const BadDownload cases[] = {
        {"missing", Kind::badResponse, 404},      {"truncated", Kind::downloadFailed, 0},
        {"stalled", Kind::downloadFailed, 0, 2s}, {"html", Kind::invalidModel, 0},
        {"closed", Kind::invalidModel, 0},
    };
    for (const auto& [behaviour, kind, status, stallTimeout] : cases) {
        SCOPED_TRACE(behaviour);
        auto store = makeStore(behaviour, stallTimeout);
        std::vector<double> progress;
        try {
            // The list may already hold fractions when this throws, since some of these behaviours
            // deliver a good part of the model first.
            download(store, progress);
            ADD_FAILURE() << "the download succeeded";
        } catch (const WhisperModelStoreError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            EXPECT_EQ(error.status(), status);
        }
        EXPECT_FALSE(store.isInstalled(tiny_));
        EXPECT_THAT(filesIn(store.modelsDir()), IsEmpty());
        // A report of 1.0 stands for an installed model, so a failed download must not send it.
        // Smaller fractions are allowed.
        EXPECT_THAT(progress, ::testing::Not(::testing::Contains(1.0)));
    }
}

// A model is run by the engine, so it may come over plain http only from this computer: a local mirror
// that redirects elsewhere must not hand the download to an address anyone on the way can answer.
TEST_F(WhisperModelDownloadTest, NeverFollowsARedirectToPlainHttpOnAnotherComputer) {
    auto store = makeStore("away");
    try {
        download(store);
        ADD_FAILURE() << "the download succeeded";
    } catch (const WhisperModelStoreError& error) {
        EXPECT_EQ(error.kind(), WhisperModelStoreError::Kind::downloadFailed);
        // The message is checked because a failed lookup of the unreachable host could give the
        // same kind. The text shows that the redirect was refused for its scheme.
        EXPECT_THAT(error.what(), ::testing::HasSubstr("without TLS"));
    }
    EXPECT_FALSE(store.isInstalled(tiny_));
}

TEST_F(WhisperModelDownloadTest, ACancelledDownloadLeavesNothingInstalled) {
    auto store = makeStore("slow");
    std::stop_source cancel;
    std::vector<double> progress;
    // The task is started directly, not through the helper, because its callback has to request
    // the stop. The callback refers to `progress` and `cancel`, so both are declared earlier and
    // outlive the task.
    auto downloading = store.download(
        tiny_, [&](double fraction) { progress.push_back(fraction), cancel.request_stop(); },
        cancel.get_token());
    try {
        testing::runTask(std::move(downloading), 30s);
        ADD_FAILURE() << "the download was not cancelled";
    } catch (const WhisperModelStoreError& error) {
        // A cancel arrives as downloadFailed, not as a kind of its own.
        EXPECT_EQ(error.kind(), WhisperModelStoreError::Kind::downloadFailed);
    }
    // One report only: after the stop is requested within the first, no further one may follow.
    // Staying below 0.5 shows that the cancel cut the transfer short and did not merely coincide
    // with its end.
    EXPECT_THAT(progress, SizeIs(1));
    EXPECT_LT(progress.at(0), 0.5);
    EXPECT_FALSE(store.isInstalled(tiny_));
    EXPECT_THAT(filesIn(store.modelsDir()), IsEmpty());
}

}  // namespace
}  // namespace pelm
