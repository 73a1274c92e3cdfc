// The update controller against a feed on a local HTTP server, on a manual clock: the outcomes of a check
// the user asks for, canCheckForUpdates around a check, the daily automatic checks while the setting is
// on, the log lines, and the dialogs that put what the checks find before the user.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <httplib.h>

#include "app/shell/UpdatePrompter.h"
#include "app/shell/UpdaterController.h"
#include "core/Clock.h"
#include "core/ThreadHandle.h"
#include "net/HttpExchange.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

namespace pelm {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

std::string feedUpTo(const char* version) {
    return std::string(R"(<?xml version="1.0"?><rss version="2.0"><channel><item><version>)") + version +
           "</version><link>https://pelm.example/download/" + version + "</link></item></channel></rss>";
}

const char* const kFeed = R"(<?xml version="1.0"?><rss version="2.0"><channel>
    <item><version>1.2.0</version><link>https://pelm.example/download/1.2.0</link></item>
    <item><version>1.3.0</version><link>https://pelm.example/download/1.3.0</link></item>
  </channel></rss>)";

// Serves "/appcast.xml" with the status and body the test sets; while held, answers only when released.
class FeedServer {
public:
    FeedServer() {
        server_.set_keep_alive_max_count(1);
        server_.Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++requests_;
            released_.wait(lock, [this] { return !held_ || stopping_; });
            response.status = status_;
            response.set_content(body_, "application/rss+xml");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~FeedServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port_)); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        released_.notify_all();
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    int status_ = 200;
    std::string body_ = kFeed;
    bool held_ = false;
    bool stopping_ = false;
    int requests_ = 0;
};

// A port on which nobody listens.
QUrl refusedUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(probe.serverPort()));
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterController* makeUpdater(QUrl feed, QString version = QStringLiteral("1.2.0")) {
        return updaters
            .emplace_back(std::make_unique<UpdaterController>(
                http, clock, settings, UpdaterOptions{std::move(feed), std::move(version), 1min, 24h}))
            .get();
    }

    // A stopped task ends on its next turn, which must come while the clock and the exchange still exist.
    void TearDown() override {
        updaters.clear();
        ThreadHandle::runPending();
    }

    // The outcome of one check the user asks for.
    UpdateCheckResult checkOnce(UpdaterController& updater) {
        QSignalSpy finished(&updater, &UpdaterController::userCheckFinished);
        updater.checkForUpdates();
        runUntil([&] { return finished.size() == 1; });
        return finished.front().front().value<UpdateCheckResult>();
    }

    ManualClock clock;
    HttpExchange http{clock};
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    FeedServer server;
    std::vector<std::unique_ptr<UpdaterController>> updaters;
};

TEST_F(UpdaterTest, AManualCheckReportsTheNewestUpdateOrThatPelmIsUpToDate) {
    auto updater = makeUpdater(server.url());
    updater->start();

    const auto available = checkOnce(*updater);
    EXPECT_EQ(available.outcome, UpdateCheckResult::Outcome::updateAvailable);
    ASSERT_TRUE(available.update);
    EXPECT_EQ(available.update->version, QStringLiteral("1.3.0"));
    EXPECT_EQ(available.update->downloadPage, QUrl(QStringLiteral("https://pelm.example/download/1.3.0")));

    auto current = makeUpdater(server.url(), QStringLiteral("1.3.0"));
    current->start();
    const auto upToDate = checkOnce(*current);
    EXPECT_EQ(upToDate.outcome, UpdateCheckResult::Outcome::upToDate);
    EXPECT_EQ(upToDate.currentVersion, QStringLiteral("1.3.0"));
}

TEST_F(UpdaterTest, AManualCheckReportsEachFailureInWords) {
    auto updater = makeUpdater(server.url());
    updater->start();

    server.answer(503, "busy");
    auto failed = checkOnce(*updater);
    EXPECT_EQ(failed.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_THAT(failed.failure.toStdString(), ::testing::HasSubstr("503"));

    server.answer(200, "<html>captive portal</html>");
    failed = checkOnce(*updater);
    EXPECT_EQ(failed.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_THAT(failed.failure.toStdString(), ::testing::HasSubstr("not an RSS document"));

    auto refused = makeUpdater(refusedUrl());
    refused->start();
    failed = checkOnce(*refused);
    EXPECT_EQ(failed.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_FALSE(failed.failure.isEmpty());

    auto none = makeUpdater(QUrl());
    none->start();
    failed = checkOnce(*none);
    EXPECT_EQ(failed.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_THAT(failed.failure.toStdString(), ::testing::HasSubstr("no update feed"));

    auto insecure = makeUpdater(QUrl(QStringLiteral("http://updates.pelm.example/appcast.xml")));
    insecure->start();
    failed = checkOnce(*insecure);
    EXPECT_EQ(failed.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_THAT(failed.failure.toStdString(), ::testing::HasSubstr("not a secure"));
}

TEST_F(UpdaterTest, NoCheckCanStartBeforeStartOrWhileOneRuns) {
    auto updater = makeUpdater(server.url());
    QSignalSpy changes(updater, &UpdaterApi::canCheckForUpdatesChanged);
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->start();
    EXPECT_TRUE(updater->canCheckForUpdates());

    server.hold(true);
    QSignalSpy finished(updater, &UpdaterController::userCheckFinished);
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheckForUpdates());
    runUntil([&] { return server.requests() == 1; });
    updater->checkForUpdates();  // joins the running check
    testing::runFor(50ms);
    EXPECT_FALSE(updater->canCheckForUpdates());

    server.hold(false);
    runUntil([&] { return finished.size() == 1; });
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(changes.size(), 3);  // on at start, off for the check, on again
}

TEST_F(UpdaterTest, ChecksByItselfOnceADayWhileTheSettingIsOn) {
    auto updater = makeUpdater(server.url());
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    QSignalSpy found(updater, &UpdaterController::automaticCheckFoundUpdate);
    QSignalSpy userFinished(updater, &UpdaterController::userCheckFinished);
    updater->start();

    clock.advance(59s);
    testing::runFor(50ms);
    EXPECT_EQ(server.requests(), 0);
    clock.advance(1s);
    runUntil([&] { return found.size() == 1; });
    EXPECT_EQ(server.requests(), 1);

    clock.advance(24h);
    runUntil([&] { return found.size() == 2; });
    EXPECT_TRUE(userFinished.isEmpty());  // the dialog is only for checks the user asked for

    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(settings.value(QStringLiteral("updates/automaticallyChecksForUpdates")).toBool());
    clock.advance(48h);
    testing::runFor(100ms);
    EXPECT_EQ(server.requests(), 2);

    updater->setAutomaticallyChecksForUpdates(true);
    clock.advance(1min);
    runUntil([&] { return found.size() == 3; });
    clock.advance(24h);
    runUntil([&] { return found.size() == 4; });
    EXPECT_EQ(server.requests(), 4);  // one loop only, the older one ended
}

TEST_F(UpdaterTest, AnAutomaticCheckIsSilentWhenThereIsNoUpdate) {
    auto updater = makeUpdater(server.url(), QStringLiteral("9.0"));
    QSignalSpy found(updater, &UpdaterController::automaticCheckFoundUpdate);
    updater->start();
    clock.advance(1min);
    runUntil([&] { return server.requests() == 1 && updater->canCheckForUpdates(); });
    testing::runFor(50ms);
    EXPECT_TRUE(found.isEmpty());
}

// At quit the event loop has ended before the updater goes: its sleeping automatic loop must end with it,
// not stay suspended on its alarm (a leaked coroutine at every quit).
TEST_F(UpdaterTest, GoingAwayWhileTheAutomaticLoopSleepsEndsTheLoopAtOnce) {
    auto updater = makeUpdater(server.url());
    updater->start();
    clock.advance(30s);
    ASSERT_EQ(clock.pendingAlarms(), 1u);
    updaters.clear();
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(UpdaterTest, TheSettingOffMeansNoAutomaticCheck) {
    settings.setValue(QStringLiteral("updates/automaticallyChecksForUpdates"), false);
    auto updater = makeUpdater(server.url());
    updater->start();
    clock.advance(72h);
    testing::runFor(100ms);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, LogsEachUserRequestAndTheFeedOverride) {
    testing::LogCapture logs;
    auto updater = makeUpdater(server.url());
    updater->start();
    checkOnce(*updater);
    checkOnce(*updater);
    const auto messages = logs.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const testing::LoggedMessage& m) {
                                return m.type == QtInfoMsg && m.category == u"com.pelm.app.Updater" &&
                                       m.text == u"user requested update check";
                            }),
              2);

    const QUrl setting(QStringLiteral("https://updates.pelm.example/appcast.xml"));
    EXPECT_EQ(updateFeedAddress(setting, std::nullopt), setting);
    EXPECT_FALSE(logs.anyContains(QStringLiteral("overridden")));
    const QUrl local(QStringLiteral("https://user:password@mirror.example/feed.xml"));
    EXPECT_EQ(updateFeedAddress(setting, local), local);
    EXPECT_TRUE(
        logs.contains(QStringLiteral("com.pelm.app.Updater"), QStringLiteral("mirror.example/feed.xml")));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("password")));
}

// The user's side of the update checks: an application window, the user defaults and the prompter over
// one updater, made again to stand for a restart.
class UpdatePrompts : public UpdaterTest {
protected:
    void launch() {
        prompter.reset();
        updaters.clear();
        ThreadHandle::runPending();
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
        updater = makeUpdater(server.url());
        prompter =
            std::make_unique<UpdatePrompter>(*updater, *defaults, &window, [](const QUrl&) { return true; });
        updater->start();
    }
    void TearDown() override {
        prompter.reset();
        UpdaterTest::TearDown();
    }

    // The update dialogs on screen now.
    QList<QMessageBox*> shownDialogs() const {
        QList<QMessageBox*> shown;
        for (QMessageBox* dialog : window.findChildren<QMessageBox*>(QStringLiteral("updateCheckDialog"))) {
            if (dialog->isVisible()) {
                shown << dialog;
            }
        }
        return shown;
    }
    // Runs the next daily check to its end.
    void nextDailyCheck(std::chrono::milliseconds wait) {
        const int before = server.requests();
        clock.advance(wait);
        runUntil([&] { return server.requests() == before + 1 && updater->canCheckForUpdates(); });
        testing::runFor(100ms);
    }
    // The one dialog on screen, declined with "Later".
    QString declineTheShownUpdate() {
        const auto shown = shownDialogs();
        EXPECT_EQ(shown.size(), 1);
        if (shown.size() != 1) {
            return {};
        }
        const QString text = shown.front()->informativeText();
        shown.front()->reject();
        return text;
    }

    QWidget window;
    std::unique_ptr<UserDefaults> defaults;
    UpdaterController* updater = nullptr;
    std::unique_ptr<UpdatePrompter> prompter;
};

TEST_F(UpdatePrompts, AnUpdateTheDailyCheckFindsIsOfferedOncePerVersion) {
    launch();
    nextDailyCheck(1min);
    EXPECT_THAT(declineTheShownUpdate().toStdString(), ::testing::HasSubstr("Pelm 1.3.0 is now available"));

    // Declined: not again the next day, nor after a restart.
    nextDailyCheck(24h);
    EXPECT_TRUE(shownDialogs().isEmpty());
    launch();
    nextDailyCheck(1min);
    EXPECT_TRUE(shownDialogs().isEmpty());

    // A newer version is offered, once.
    server.answer(200, feedUpTo("1.4.0"));
    nextDailyCheck(24h);
    EXPECT_THAT(declineTheShownUpdate().toStdString(), ::testing::HasSubstr("Pelm 1.4.0 is now available"));
    nextDailyCheck(24h);
    EXPECT_TRUE(shownDialogs().isEmpty());

    // A check the user asks for always answers.
    updater->checkForUpdates();
    runUntil([&] { return shownDialogs().size() == 1; });
    EXPECT_THAT(declineTheShownUpdate().toStdString(), ::testing::HasSubstr("Pelm 1.4.0 is now available"));
}

TEST_F(UpdatePrompts, AVersionTheUserAlreadySawInACheckOfTheirOwnIsNotOfferedAgain) {
    launch();
    updater->checkForUpdates();
    runUntil([&] { return shownDialogs().size() == 1; });
    declineTheShownUpdate();
    nextDailyCheck(1min);
    EXPECT_TRUE(shownDialogs().isEmpty());
    // An older version in the feed (a withdrawn release) is not offered either.
    server.answer(200, feedUpTo("1.2.5"));
    nextDailyCheck(24h);
    EXPECT_TRUE(shownDialogs().isEmpty());
}

}  // namespace
}  // namespace pelm
