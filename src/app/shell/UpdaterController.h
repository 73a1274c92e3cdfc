#pragma once
// The software-update controller on Linux: reads the update feed (see Appcast.h) over the shared HTTP
// exchange, checks by itself once a day while its automatic-check setting is on, and checks when the user
// asks. A check the user asked for ends in userCheckFinished; an automatic check speaks only when it finds
// an update (automaticCheckFoundUpdate); UpdatePrompter.h shows both to the user. canCheckForUpdates is
// false until start() and while a check runs. Main thread.

#include <chrono>
#include <optional>
#include <stop_token>

#include <QSettings>
#include <QString>
#include <QUrl>

#include "app/controller/UpdaterApi.h"
#include "app/shell/Appcast.h"
#include "core/Clock.h"
#include "core/TaskScope.h"

namespace pelm {

class HttpExchange;

struct UpdateCheckResult {
    enum class Outcome { upToDate, updateAvailable, failed };
    Outcome outcome = Outcome::failed;
    QString currentVersion;
    std::optional<AppcastItem> update;  // with updateAvailable
    QString failure;                    // with failed: what went wrong, in words for the user
};

struct UpdaterOptions {
    QUrl feed;               // see updateFeedAddress(); none: each check fails saying so
    QString currentVersion;  // this build's version
    std::chrono::milliseconds firstAutomaticCheck = std::chrono::minutes(1);  // after start()
    std::chrono::milliseconds automaticCheckPeriod = std::chrono::hours(24);
};

// The feed's address: the endpoints file's `updates/feedURL`, or the environment's override in its place
// (logged).
QUrl updateFeedAddress(const QUrl& setting, const std::optional<QUrl>& environmentOverride);

class UpdaterController final : public UpdaterApi {
    Q_OBJECT

public:
    // `settings` keeps the automatic-check setting (on unless turned off). Everything must outlive this, and
    // the clock also the turn of the event loop after it, on which its stopped tasks end.
    UpdaterController(HttpExchange& http, Clock& clock, QSettings& settings, UpdaterOptions options,
                      QObject* parent = nullptr);
    ~UpdaterController() override;

    // Allows checks and begins the automatic ones when the setting is on.
    void start();

    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;

signals:
    void userCheckFinished(const pelm::UpdateCheckResult& result);
    void automaticCheckFoundUpdate(const pelm::UpdateCheckResult& result);

private:
    QCoro::Task<> runCheck(std::stop_token stop);
    QCoro::Task<UpdateCheckResult> fetch(std::stop_token stop);
    QCoro::Task<> runAutomaticChecks(int generation, std::stop_token stop);
    void launchCheck();

    HttpExchange& http_;
    Clock& clock_;
    QSettings& settings_;
    UpdaterOptions options_;
    bool started_ = false;
    bool checkRunning_ = false;
    bool userWaiting_ = false;     // the running check was asked for by the user
    int automaticGeneration_ = 0;  // a new automatic loop ends the older one
    TaskScope scope_;
};

}  // namespace pelm

Q_DECLARE_METATYPE(pelm::UpdateCheckResult)
