/*
 * Passes update results to the dialog and remembers the newest version shown. User checks go
 * straight to show, while automatic finds pass through offerIfNew first; both share the version
 * stored in the defaults.
 */
#include "app/shell/UpdatePrompter.h"

#include <QMessageBox>

#include "app/shell/UpdateCheckDialog.h"

namespace pelm {

UpdatePrompter::UpdatePrompter(UpdaterController& updater, UserDefaults& defaults, QWidget* window,
                               std::function<bool(const QUrl&)> openPage, QObject* parent)
    : QObject(parent), defaults_(defaults), window_(window), openPage_(std::move(openPage)) {
    connect(&updater, &UpdaterController::userCheckFinished, this, &UpdatePrompter::show);
    connect(&updater, &UpdaterController::automaticCheckFoundUpdate, this, &UpdatePrompter::offerIfNew);
}

bool UpdatePrompter::alreadyOffered(const QString& version) const {
    const QString offered = defaults_.text(UserDefaults::lastOfferedUpdateVersion);
    // With 2.1 stored, 2.1 and 2.0 count as offered and 2.2 does not. Nothing stored means nothing
    // was offered.
    return !offered.isEmpty() && compareVersions(version, offered) <= 0;
}

void UpdatePrompter::offerIfNew(const UpdateCheckResult& result) {
    if (!alreadyOffered(result.update->version)) {
        show(result);
    }
}

void UpdatePrompter::show(const UpdateCheckResult& result) {
    // A user check may show an older version again; skipping the write then keeps the stored
    // version from going down.
    if (result.outcome == UpdateCheckResult::Outcome::updateAvailable &&
        !alreadyOffered(result.update->version)) {
        defaults_.setText(UserDefaults::lastOfferedUpdateVersion, result.update->version);
    }
    QMessageBox* dialog = makeUpdateCheckDialog(result, window_, openPage_).release();
    // The dialog deletes itself when closed, and open returns at once instead of blocking the
    // event loop.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace pelm
