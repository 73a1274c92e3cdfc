/*
 * Runs update checks as coroutines in one task scope, with at most one check in flight. User
 * requests and the automatic loop both start it through launchCheck; runCheck awaits fetch, resets
 * the flags, logs the result and picks the signal to emit. fetch reports every problem as a failed
 * result with a text. The automatic loop carries a generation number, and changing the setting
 * makes older loops stale.
 */
#include "app/shell/UpdaterController.h"

#include "core/Logging.h"
#include "core/Sleep.h"
#include "net/HttpExchange.h"

PELM_LOGGING_CATEGORY(lcUpdater, PELM_SUBSYSTEM_APP, "Updater")

namespace pelm {
namespace {

// A missing key counts as on, see automaticallyChecksForUpdates.
const QString kAutomaticChecksKey = QStringLiteral("updates/automaticallyChecksForUpdates");

QString describeFailure(const HttpFailure& failure) {
    switch (failure.reason) {
        case HttpFailure::Reason::insecureAddress:
            return QStringLiteral("the update feed's address is not a secure one");
        case HttpFailure::Reason::timedOut:
            return QStringLiteral("the update server did not answer in time");
        case HttpFailure::Reason::cancelled:
            return QStringLiteral("the check was cancelled");
        // Network errors leave the switch to be described from the underlying error, which the
        // other reasons do not need.
        case HttpFailure::Reason::network:
            break;
    }
    return describeNetworkError(failure.error);
}

}  // namespace

QUrl updateFeedAddress(const QUrl& setting, const std::optional<QUrl>& environmentOverride) {
    if (!environmentOverride) {
        return setting;
    }
    // Removing the user info keeps a name or password in the address out of the log.
    qCInfo(lcUpdater).noquote() << "update feed overridden through the environment ->"
                                << environmentOverride->toDisplayString(QUrl::RemoveUserInfo);
    return *environmentOverride;
}

UpdaterController::UpdaterController(HttpExchange& http, Clock& clock, QSettings& settings,
                                     UpdaterOptions options, QObject* parent)
    : UpdaterApi(parent)
    , http_(http)
    , clock_(clock)
    , settings_(settings)
    , options_(std::move(options))
    , scope_(lcUpdater()) {}

// scope_ is the last member declared, so it is destroyed first, while the flags and options still
// exist.
UpdaterController::~UpdaterController() = default;

void UpdaterController::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // A check may have been asked for before start, in which case the command stays disabled until
    // that check ends.
    setCanCheckForUpdates(!checkRunning_);
    if (automaticallyChecksForUpdates()) {
        scope_.launch(runAutomaticChecks(++automaticGeneration_, scope_.stopToken()));
    }
}

void UpdaterController::checkForUpdates() {
    qCInfo(lcUpdater) << "user requested update check";
    // If a check is already running, this flag makes its result go to the user, so an automatic
    // check in flight answers the request and no second one is sent. Several requests during one
    // check get one answer.
    userWaiting_ = true;
    if (!checkRunning_) {
        launchCheck();
    }
}

bool UpdaterController::automaticallyChecksForUpdates() const {
    return settings_.value(kAutomaticChecksKey, true).toBool();
}

void UpdaterController::setAutomaticallyChecksForUpdates(bool on) {
    if (on == automaticallyChecksForUpdates()) {
        return;
    }
    settings_.setValue(kAutomaticChecksKey, on);
    // Switching off and on during a wait moves the generation from 1 to 3: the new loop carries 3,
    // and the old one sees the difference when it wakes and ends. Without this, both would go on
    // checking.
    ++automaticGeneration_;  // a sleeping loop ends when it wakes
    // Before start the setting is only stored; start reads it and launches the loop itself.
    if (on && started_) {
        scope_.launch(runAutomaticChecks(automaticGeneration_, scope_.stopToken()));
    }
}

void UpdaterController::launchCheck() {
    checkRunning_ = true;
    setCanCheckForUpdates(false);
    scope_.launch(runCheck(scope_.stopToken()));
}

QCoro::Task<> UpdaterController::runAutomaticChecks(int generation, std::stop_token stop) {
    auto wait = options_.firstAutomaticCheck;
    while (true) {
        const bool elapsed = co_await sleepFor(clock_, wait, stop);
        // A wait that did not elapse ends the loop before any member is read.
        if (!elapsed || generation != automaticGeneration_) {
            co_return;
        }
        wait = options_.automaticCheckPeriod;
        // When a check is already running, this turn is skipped and the next one comes a full
        // period later.
        if (!checkRunning_) {
            launchCheck();
        }
    }
}

QCoro::Task<> UpdaterController::runCheck(std::stop_token stop) {
    UpdateCheckResult result = co_await fetch(stop);
    // A stopped check leaves without touching members or emitting, since the controller may
    // already be gone.
    if (stop.stop_requested()) {
        co_return;
    }
    // The flags are reset before the signals go out, so a slot that asks for another check starts
    // a new one. Taking userWaiting_ with exchange keeps this request from claiming the next
    // automatic result.
    checkRunning_ = false;
    setCanCheckForUpdates(started_);
    const bool userAsked = std::exchange(userWaiting_, false);
    switch (result.outcome) {
        case UpdateCheckResult::Outcome::upToDate:
            qCInfo(lcUpdater).noquote() << "Pelm" << result.currentVersion << "is up to date";
            break;
        case UpdateCheckResult::Outcome::updateAvailable:
            qCInfo(lcUpdater).noquote() << "update available:" << result.update->version;
            break;
        case UpdateCheckResult::Outcome::failed:
            qCWarning(lcUpdater).noquote() << "update check failed:" << result.failure;
            break;
    }
    if (userAsked) {
        emit userCheckFinished(result);
    } else if (result.outcome == UpdateCheckResult::Outcome::updateAvailable) {
        // Automatic checks that fail or find nothing end in the log alone.
        emit automaticCheckFoundUpdate(result);
    }
}

QCoro::Task<UpdateCheckResult> UpdaterController::fetch(std::stop_token stop) {
    // The outcome starts as failed, so the early returns below only have to fill in the reason.
    UpdateCheckResult result;
    result.currentVersion = options_.currentVersion;
    if (options_.feed.isEmpty()) {
        result.failure = QStringLiteral("this build of Pelm has no update feed");
        co_return result;
    }
    HttpRequest request;
    request.url = options_.feed;
    request.headers.emplace_back(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/rss+xml"));
    HttpResult answer = co_await http_.send(std::move(request), stop);
    if (const auto* failure = std::get_if<HttpFailure>(&answer)) {
        result.failure = describeFailure(*failure);
        co_return result;
    }
    const auto& response = std::get<HttpResponse>(answer);
    if (response.status != 200) {
        result.failure = QStringLiteral("the update server answered with status %1").arg(response.status);
        co_return result;
    }
    auto parsed = parseAppcast(response.body);
    if (const auto* error = std::get_if<AppcastError>(&parsed)) {
        result.failure = error->reason;
        co_return result;
    }
    // No item newer than the current version leaves update empty, which is what makes the outcome
    // upToDate.
    result.update = newestUpdate(std::get<std::vector<AppcastItem>>(parsed), options_.currentVersion);
    result.outcome =
        result.update ? UpdateCheckResult::Outcome::updateAvailable : UpdateCheckResult::Outcome::upToDate;
    co_return result;
}

}  // namespace pelm
